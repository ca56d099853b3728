// Records: a process-wide directory from a name to a published object. Opening a name
// blocks until it has been created, so services need no start order.
#pragma once

// Allocates the registry. Called once, before the scheduler starts.
void vorn_record_init(void);
// Publishes `data` (may be null) under `name`, which must outlive the system. Once only.
void vorn_record_create(const char* name, void* data);
// Returns the published pointer, waiting without limit for the record to exist.
void* vorn_record_open(const char* name);
void vorn_record_close(const char* name);
