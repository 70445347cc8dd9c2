// What a remote method's handler may use beside its request (mqtt/remotemethods.h): the cloud link's owner
// (cloud files, time-lapse, live stream, and the one hop to its request thread for work that waits) and the
// machine-parameter store. The facade's table gives it to every handler; the print control goes to the
// installed printer (cloud/cloudprinter.h), and a handler whose work lies in another service calls that
// service, as the facade's own code does.
#pragma once

class KLIotManager;
class KLParseFileManager;

struct RemoteContext {
    KLIotManager &cloud;
    KLParseFileManager &store;
};
