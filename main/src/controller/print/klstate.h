// A hierarchical state node: children keyed by type, a current and an initial child, entry and exit signals.
#pragma once

#include <QMap>
#include <QObject>

enum StateType {
    StateNone = -1,
    StateRoot = 0,
    StateParse = 1,
    StatePrint = 2,
    StateParsing = 3,
    StateParseFail = 4,
    StateParseSuccess = 5,
    StatePrinting = 6,
    StatePrintStoping = 7,
    StatePrintStop = 8,
    StatePrintQuitConfirm = 9,
    StateParseFinal = 10,
    StatePrintFinal = 11,
    StatePrintFailFinal = 12,
    StatePrintEndFinal = 13,
};

class KLState : public QObject {
    Q_OBJECT
public:
    // With a parent (a KLState) the node registers itself as the parent's child of its type.
    explicit KLState(StateType type, QObject *parent = nullptr);

    void pushBackChildState(StateType type, KLState *child);
    void setInitState(StateType type);
    // Entry goes one level down: the initial child is entered, then this node.
    void touched();
    void deTouched();
    void slotChangeState(StateType oldState, StateType newState);

    StateType type() const { return m_Type; }
    StateType currentType() const { return m_CurrentType; }
    KLState *child(StateType type) const { return m_childStates.value(type, nullptr); }

signals:
    void entered();
    void exited();

private:
    QMap<StateType, KLState *> m_childStates;
    StateType m_CurrentType = StateNone;
    StateType m_InitType = StateNone;
    StateType m_Type = StateNone;
};
