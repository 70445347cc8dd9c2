#pragma once
#include "screenrecord.h"
