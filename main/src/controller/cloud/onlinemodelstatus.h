// Where the model library's page fetch stands, as the model library screens poll it.
#pragma once

enum OnlineModeListStatus : int {
    OnlineModeIdle = 0,
    OnlineModeOfficialWanted = 1,
    OnlineModeOfficialFetching = 2,
    OnlineModeOfficialDone = 3,
    OnlineModeOfficialFailed = 4,
    OnlineModeOwnWanted = 5,
    OnlineModeOwnFetching = 6,
    OnlineModeOwnDone = 7,
    OnlineModeOwnFailed = 8,
};

OnlineModeListStatus getOnlineModeListStatus();
void setOnlineModeListStatus(OnlineModeListStatus status);
