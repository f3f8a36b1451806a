#pragma once

// The de-duplicator reads the back end's own settings records.
#include "application/dynamic_ae/backend/backend_config.h"
