// Where the service command run stands: shared by the command thread and the custom command screen.
#pragma once

enum CusCmdStateType {
    CUS_CMD_STATE_IDLE = 0,
    CUS_CMD_STATE_RUNNING = 1,
    CUS_CMD_STATE_PARAM_ERROR = 2,
    CUS_CMD_STATE_CMD_FAILED = 3,
    CUS_CMD_STATE_DONE = 4,
};
