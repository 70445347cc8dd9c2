/*
 * Each create call ignores its port argument and returns null, so nothing is allocated.
 */
#include "factroy.h"

Factroy::Factroy() = default;
Factroy::~Factroy() = default;

BasicUdpScan *Factroy::createBasicUdpScan(int) {
    return nullptr;
}

BasicTcpTrans *Factroy::createBasicTcpTrans(int) {
    return nullptr;
}

void *Factroy::createBasicHttpServer(int) {
    return nullptr;
}
