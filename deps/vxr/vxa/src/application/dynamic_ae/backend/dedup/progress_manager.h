#pragma once

// The job's progress manager is the back end's own.
#include "application/dynamic_ae/backend/progress_manager.h"
