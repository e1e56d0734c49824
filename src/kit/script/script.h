// The Pascal-dialect script engine: include this for everything a host needs.
#pragma once

#include "kit/script/host.h"
#include "kit/script/value.h"
