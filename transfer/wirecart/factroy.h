// Placeholder factory kept for the library's callers; it builds nothing.
#pragma once

class BasicUdpScan;
class BasicTcpTrans;

class Factroy {
public:
    Factroy();
    ~Factroy();
    BasicUdpScan *createBasicUdpScan(int port);
    BasicTcpTrans *createBasicTcpTrans(int port);
    void *createBasicHttpServer(int port);
};
