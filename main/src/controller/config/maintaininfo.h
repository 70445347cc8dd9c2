// The maintenance hours of the wear parts (release film, air filter, feed system, print screen): the service
// intervals, the hours left and the user's own intervals, as the maintenance screens show and edit them.
#pragma once

struct MaintainConfigInfo {
    int releaseFilmTime = 200;
    int airFilterTime = 300;
    int feedSystemTime = 200;
    int printScreenTime = 1000;
    int releaseFilmTimeLeft = 200;
    int airFilterTimeLeft = 300;
    int feedSystemTimeLeft = 200;
    int printScreenTimeLeft = 1000;
    int userReleaseFilmTime = 200;
    int userAirFilterTime = 300;
    int userFeedSystemTime = 200;
    int userPrintScreenTime = 1000;
    bool maintainEnable = false;
};
