// The "crypto" shell command: provisions and inspects the key store (list, read, write,
// generate keys and CSRs, dump or wipe the area, read-only protection). Every
// sub-command ends with "RET: 0" or "RET: 1" for test stations.
#pragma once

struct PipeSide;
struct VornString;

void crypto_command(PipeSide* pipe, VornString* args, void* context);
