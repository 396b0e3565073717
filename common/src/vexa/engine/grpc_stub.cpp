// STUB control service: returns at once until the gRPC service is wired in.
#include "vexa/engine/VEXA_Thread.h"

void CVEXA_Main::startGrpcService() {}
