// nvm3: the persistent key-value store in the network processor's flash. Objects are
// addressed by a 32-bit key and are either data objects (byte strings)
// or counters (32-bit values); the two kinds are kept apart. Every operation is
// bracketed by nvm3_lockBegin/nvm3_lockEnd, which the firmware provides.
//
// Writes and deletes are power-fail safe: an operation interrupted at any flash step
// leaves the old value or the new one. The on-flash layout is in nvm3_layout.md.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;

#define ECODE_NVM3_OK ((Ecode_t)0)
// Chosen values.
#define ECODE_NVM3_ERR_NOT_OPENED ((Ecode_t)0xE0001)
#define ECODE_NVM3_ERR_KEY_NOT_FOUND ((Ecode_t)0xE0002)
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA ((Ecode_t)0xE0003)
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER ((Ecode_t)0xE0004)
#define ECODE_NVM3_ERR_READ_DATA_SIZE ((Ecode_t)0xE0005)
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE ((Ecode_t)0xE0006)
#define ECODE_NVM3_ERR_STORAGE_FULL ((Ecode_t)0xE0007)
#define ECODE_NVM3_ERR_READ_FAILED ((Ecode_t)0xE0008)
#define ECODE_NVM3_ERR_WRITE_FAILED ((Ecode_t)0xE0009)
#define ECODE_NVM3_ERR_ERASE_FAILED ((Ecode_t)0xE000A)
#define ECODE_NVM3_ERR_PARAMETER ((Ecode_t)0xE000B)

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

// Chosen: the largest data object, a little under a page (a record must fit in one); the
// biggest object stored is the 3960-byte key map of older Matter layouts.
#define NVM3_MAX_OBJECT_SIZE 4000u

typedef struct nvm3_Handle nvm3_Handle_t;

// The default instance: the 40960-byte nvm3 area of the processor's flash.
extern nvm3_Handle_t* const nvm3_defaultHandle;

// Opens the default instance, finishing whatever a power cut interrupted.
Ecode_t nvm3_initDefault(void);
Ecode_t nvm3_deinitDefault(void);

// `type` receives NVM3_OBJECTTYPE_DATA or _COUNTER, `len` the data size (4 for counters).
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
// Reads the first `len` bytes of a data object (`len` at most its size).
Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len);
Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len);
Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len);
Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key);
Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value);
Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value);
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue);
// Removes every object.
Ecode_t nvm3_eraseAll(nvm3_Handle_t* h);
// Number of objects present (data and counters).
size_t nvm3_countObjects(nvm3_Handle_t* h);

// Provided by the firmware: serialises every operation.
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);
