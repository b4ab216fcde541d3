#include "grit-host/check.h"
