/*
 * Checks how events travel and what deletion does to them, along with the order of an object's
 * children. Most callbacks append the name from their user data to one shared log, and a test
 * compares that log with the expected sequence after sending an event or deleting objects. The log
 * is emptied before each test and again between the steps of a test, so every comparison covers
 * one action. The remaining callbacks interfere on purpose, by stopping the bubbling or by
 * deleting objects while the event is still being handled.
 */
#include "fixture.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

struct Tag {
    const char *name;
};

// The event's target stays the object it was sent to, while the current target is the one whose
// callback runs. They differ once the event has climbed to a parent, which gives for example
// "mid(bubbled)".
void logCb(lv_event_t *e) {
    auto *tag = static_cast<Tag *>(lv_event_get_user_data(e));
    std::string entry = tag->name;
    if (lv_event_get_target(e) != lv_event_get_current_target(e))
        entry += "(bubbled)";
    g_log.push_back(entry);
}

class EventTest : public LvTest {
protected:
    // The log is a global and keeps its entries from one test to the next unless it is cleared
    // here.
    void SetUp() override {
        LvTest::SetUp();
        g_log.clear();
    }
};

TEST_F(EventTest, CallbacksRunInOrderWithFilterAndUserData) {
    lv_obj_t *o = box(10, 10);
    // The tags are static because the object is left for the teardown and its callbacks keep
    // pointers to them; b's callback takes all events, including those sent after the test body
    // has returned.
    static Tag a{"a"}, b{"b"}, pre{"pre"}, other{"other"};
    lv_obj_add_event_cb(o, logCb, LV_EVENT_VALUE_CHANGED, &a);
    lv_obj_add_event_cb(o, logCb, LV_EVENT_ALL, &b);
    lv_obj_add_event_cb(o, logCb, static_cast<lv_event_code_t>(LV_EVENT_VALUE_CHANGED | LV_EVENT_PREPROCESS),
                        &pre);
    lv_obj_add_event_cb(o, logCb, LV_EVENT_CLICKED, &other);
    EXPECT_EQ(lv_event_send(o, LV_EVENT_VALUE_CHANGED, nullptr), LV_RES_OK);
    // The preprocess callback comes first although it was added third; the others follow in the
    // order they were added, and the one for CLICKED is filtered out.
    EXPECT_EQ(g_log, (std::vector<std::string>{"pre", "a", "b"}));

    g_log.clear();
    // The same function is registered four times, so the user data decides which registration
    // goes.
    EXPECT_TRUE(lv_obj_remove_event_cb_with_user_data(o, logCb, &a));
    lv_event_send(o, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"pre", "b"}));
}

TEST_F(EventTest, BubblesOnlyThroughObjectsWithTheFlag) {
    lv_obj_t *outer = box(100, 100);
    lv_obj_t *mid = box(50, 50, outer);
    lv_obj_t *inner = box(10, 10, mid);
    static Tag o{"outer"}, m{"mid"}, i{"inner"};
    lv_obj_add_event_cb(outer, logCb, LV_EVENT_CLICKED, &o);
    lv_obj_add_event_cb(mid, logCb, LV_EVENT_CLICKED, &m);
    lv_obj_add_event_cb(inner, logCb, LV_EVENT_CLICKED, &i);

    lv_event_send(inner, LV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"inner"}));

    g_log.clear();
    lv_obj_add_flag(inner, LV_OBJ_FLAG_EVENT_BUBBLE);  // only to mid: mid does not pass it on
    lv_event_send(inner, LV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"inner", "mid(bubbled)"}));

    g_log.clear();
    lv_obj_add_flag(mid, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_event_send(inner, LV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"inner", "mid(bubbled)", "outer(bubbled)"}));

    g_log.clear();  // DELETE never bubbles
    static Tag d{"deleted"};
    lv_obj_add_event_cb(mid, logCb, LV_EVENT_DELETE, &d);
    // inner still has its bubble flag and mid now listens for DELETE, so an entry here could only
    // come from a bubbled deletion.
    lv_obj_del(inner);
    EXPECT_TRUE(g_log.empty());
}

void stopCb(lv_event_t *e) {
    lv_event_stop_bubbling(e);
}

TEST_F(EventTest, StopBubblingKeepsTheEventBelow) {
    lv_obj_t *outer = box(100, 100);
    lv_obj_t *inner = box(10, 10, outer);
    lv_obj_add_flag(inner, LV_OBJ_FLAG_EVENT_BUBBLE);
    static Tag o{"outer"};
    lv_obj_add_event_cb(outer, logCb, LV_EVENT_CLICKED, &o);
    lv_obj_add_event_cb(inner, stopCb, LV_EVENT_CLICKED, nullptr);
    lv_event_send(inner, LV_EVENT_CLICKED, nullptr);
    EXPECT_TRUE(g_log.empty());
}

void deleteTargetCb(lv_event_t *e) {
    lv_obj_del(lv_event_get_target(e));
}
// Works from the current target, so its effect depends on where it is attached: on inner it
// deletes mid, on mid it deletes outer.
void deleteParentCb(lv_event_t *e) {
    lv_obj_del(lv_obj_get_parent(lv_event_get_current_target(e)));
}
void deleteCurrentCb(lv_event_t *e) {
    lv_obj_del(lv_event_get_current_target(e));
}

// Deleting the object (or an ancestor) inside its own callback stops the event there and leaves nothing
// dangling: later callbacks of the deleted objects are not called and the sender learns it.
TEST_F(EventTest, DeletingInsideOwnCallbackIsSafe) {
    struct Case {
        const char *name;
        lv_event_cb_t cb;
        bool attachToMid;  // the deleting callback sits on mid (reached by bubbling) instead of the target
        bool outerSurvives;
    } cases[] = {
        {"target deletes itself", deleteTargetCb, false, true},
        {"target deletes its parent", deleteParentCb, false, true},
        {"bubbled-to mid deletes outer", deleteParentCb, true, false},
        {"bubbled-to mid deletes itself", deleteCurrentCb, true, true},
    };
    // inner lies within the deleted subtree in all four cases, so the sender must get LV_RES_INV
    // each time, even where the deletion happens one level up.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        lv_obj_t *outer = box(100, 100);
        lv_obj_t *mid = box(50, 50, outer);
        lv_obj_t *inner = box(10, 10, mid);
        lv_obj_add_flag(inner, LV_OBJ_FLAG_EVENT_BUBBLE);
        lv_obj_add_flag(mid, LV_OBJ_FLAG_EVENT_BUBBLE);
        static Tag after{"after"}, up{"up"};
        lv_obj_add_event_cb(c.attachToMid ? mid : inner, c.cb, LV_EVENT_CLICKED, nullptr);
        // Added after the deleting callback on the same object, so it would be the next to run if
        // the event went on.
        lv_obj_add_event_cb(c.attachToMid ? mid : inner, logCb, LV_EVENT_CLICKED, &after);
        // Both objects below bubble, so where outer survives this shows that the event does not
        // climb past a deleted object.
        lv_obj_add_event_cb(outer, logCb, LV_EVENT_CLICKED, &up);
        EXPECT_EQ(lv_event_send(inner, LV_EVENT_CLICKED, nullptr), LV_RES_INV);
        EXPECT_TRUE(g_log.empty());
        EXPECT_FALSE(lv_obj_is_valid(inner));
        EXPECT_EQ(lv_obj_is_valid(outer), c.outerSurvives);
        // In one case outer is already gone with its children; in the others it is removed here so
        // that the next case starts without it.
        if (lv_obj_is_valid(outer))
            lv_obj_del(outer);
    }
}

void countDelete(lv_event_t *e) {
    ++*static_cast<int *>(lv_event_get_user_data(e));
}

TEST_F(EventTest, DeleteReachesWholeSubtreeAndCleanKeepsParent) {
    int deletes = 0;
    lv_obj_t *root = box(100, 100);
    for (int i = 0; i < 3; i++) {
        lv_obj_t *c = box(10, 10, root);
        lv_obj_add_event_cb(c, countDelete, LV_EVENT_DELETE, &deletes);
        // Each of the three children gets a child of its own, which makes six deletions, nested
        // ones included.
        lv_obj_add_event_cb(box(5, 5, c), countDelete, LV_EVENT_DELETE, &deletes);
    }
    lv_obj_clean(root);
    EXPECT_EQ(deletes, 6);
    EXPECT_TRUE(lv_obj_is_valid(root));
    EXPECT_EQ(lv_obj_get_child_cnt(root), 0u);
}

// Cleaning deletes the children first to last, tells the parent nothing per child and unscrolls it.
TEST_F(EventTest, CleanDeletesFirstToLastQuietlyAndUnscrolls) {
    lv_obj_t *root = box(100, 100);
    Tag tags[] = {{"a"}, {"b"}, {"c"}}, parentTag{"parent"};
    for (int i = 0; i < 3; i++) {
        lv_obj_t *c = box(100, 80, root);
        // Three children of 80 at 0, 80 and 160 reach down to 240 in a parent 100 high, which
        // leaves room to scroll by 60.
        lv_obj_set_y(c, static_cast<lv_coord_t>(i * 80));
        lv_obj_add_event_cb(c, logCb, LV_EVENT_DELETE, &tags[i]);
    }
    lv_obj_add_event_cb(root, logCb, LV_EVENT_CHILD_CHANGED, &parentTag);
    lv_obj_add_event_cb(root, logCb, LV_EVENT_CHILD_DELETED, &parentTag);
    lv_obj_scroll_to_y(root, 60, LV_ANIM_OFF);
    ASSERT_EQ(lv_obj_get_scroll_y(root), 60);
    g_log.clear();
    lv_obj_clean(root);
    // The parent's tag is absent: neither CHILD_CHANGED nor CHILD_DELETED reached it during the
    // cleaning.
    EXPECT_EQ(g_log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(lv_obj_get_scroll_y(root), 0);
    lv_obj_t *fresh = box(10, 10, root);  // what comes next starts at the top
    lv_obj_update_layout(fresh);
    EXPECT_EQ(fresh->coords.y1, root->coords.y1);
}

TEST_F(EventTest, ChildrenByIndexAndOrder) {
    lv_obj_t *p = box(100, 100);
    lv_obj_t *a = box(1, 1, p), *b = box(1, 1, p), *c = box(1, 1, p);
    EXPECT_EQ(lv_obj_get_child(p, 0), a);
    EXPECT_EQ(lv_obj_get_child(p, -1), c);
    EXPECT_EQ(lv_obj_get_child(p, 3), nullptr);
    // The foreground is the end of the child list, so the order becomes b, c, a.
    lv_obj_move_foreground(a);
    EXPECT_EQ(lv_obj_get_index(a), 2u);
    EXPECT_EQ(lv_obj_get_child(p, 0), b);
    lv_obj_t *q = box(10, 10);
    lv_obj_set_parent(b, q);
    EXPECT_EQ(lv_obj_get_parent(b), q);
    EXPECT_EQ(lv_obj_get_child_cnt(p), 2u);
    EXPECT_EQ(lv_obj_get_screen(b), lv_scr_act());
}

}  // namespace
