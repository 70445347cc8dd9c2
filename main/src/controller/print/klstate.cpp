/*
 * Drives a tree of states by signals alone: nodes announce entry and exit, and the connected slots
 * do the work. With the children registered and an initial one set, touched() enters the node, and
 * slotChangeState then moves it from child to child.
 */
#include "print/klstate.h"

#include <QDebug>
#include "config/logcategories.h"

KLState::KLState(StateType type, QObject *parent) : QObject(parent), m_Type(type) {
    if (auto *parentState = qobject_cast<KLState *>(parent)) {
        parentState->pushBackChildState(type, this);
    }
}

void KLState::pushBackChildState(StateType type, KLState *child) { m_childStates.insert(type, child); }

void KLState::setInitState(StateType type) {
    m_InitType = type;
    m_CurrentType = type;
}

void KLState::touched() {
    m_CurrentType = m_InitType;
    qCDebug(lcPrint) << "void KLState::touched()" << "m_InitType : " << m_InitType << "m_CurrentType : " << m_CurrentType
             << "m_Type : " << m_Type;
    if (KLState *current = m_childStates.value(m_CurrentType, nullptr)) {
        qCDebug(lcPrint) << "child emit begin";
        emit current->entered();
        qCDebug(lcPrint) << "child emit end";
    }
    qCDebug(lcPrint) << "emit begin";
    emit entered();
    qCDebug(lcPrint) << "emit end";
}

// Tells the direct current child first, then this node; deeper levels get no exit signal.
void KLState::deTouched() {
    if (KLState *current = m_childStates.value(m_CurrentType, nullptr)) {
        emit current->exited();
    }
    emit exited();
}

void KLState::slotChangeState(StateType oldState, StateType newState) {
    qCDebug(lcPrint) << "void KLState::slotChangeState(StateType, StateType)" << "m_CurrentType : " << m_CurrentType
             << "oldState : " << oldState << "newState : " << newState;
    // A late or repeated request ends here: with StatePrint current, a change from StateParse does
    // nothing.
    if (m_CurrentType != oldState) {
        return;
    }
    if (KLState *old = m_childStates.value(oldState, nullptr)) {
        old->deTouched();
    }
    // Set between exit and entry, and kept even when newState has no child registered.
    m_CurrentType = newState;
    if (KLState *next = m_childStates.value(newState, nullptr)) {
        next->touched();
    }
}
