// The "nvm_test" shell command: a nested shell that reads, writes and deletes objects of
// the NVM store, runs a self-test of data and counter objects, and erases or purges the
// whole store. What it changes stays after the shell ends.
#pragma once

struct PipeSide;
struct VornString;

void nvm_test_command(PipeSide* pipe, VornString* args, void* context);
