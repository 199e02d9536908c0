/*
 * Defines the engine's Qt logging category, "quorvel.engine".
 */
#include "EngineLog.h"

Q_LOGGING_CATEGORY(lcEngine, "quorvel.engine")
