// lwIP's system layer on the runtime (threads, mailboxes, semaphores, mutexes, the
// protection lock, the core lock and the clock).
#include "lwip_glue.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/kernel.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "lwip/err.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"

// lwIP's handles are pointers to these; each wraps one runtime primitive.
struct sys_sem {
    VornSemaphore* semaphore;
};
struct sys_mutex {
    VornMutex* mutex;
};
struct sys_mbox {
    VornMessageQueue* queue;
};
struct sys_thread {
    lwip_thread_fn function;
    void* argument;
    VornThread* thread;
};

namespace {

// The packaged library was built without a name, stack or mailbox size for its core
// thread; the chip's core thread is this one.
constexpr const char* kLwipPackagedCoreThreadName = TCPIP_THREAD_NAME;
constexpr const char* kLwipCoreThreadName = "LwipWorker";
constexpr std::uint32_t kLwipCoreThreadStackSize = 2048;
constexpr int kLwipCoreMboxSize = 6;
// Chosen: a mailbox lwIP asks for with no size (its build leaves them all 0) gets the
// core thread's size.
constexpr int kLwipDefaultMboxSize = kLwipCoreMboxSize;
// Chosen: lwIP's semaphores count no higher than this.
constexpr std::uint32_t kLwipSemaphoreMax = 0xFFFF;

// Guards lwIP's short critical regions (SYS_ARCH_PROTECT); recursive, as lwIP nests them.
VornMutex* protection = nullptr;
VornThread* tcpip_thread = nullptr;

std::int32_t sys_thread_body(void* context) {
    auto* wrapper = static_cast<sys_thread*>(context);
    wrapper->function(wrapper->argument);
    return 0;
}

// A runtime thread cannot free itself while it runs: its record and the wrapper go once
// the Init thread has seen it stop.
void sys_thread_state_callback(VornThread* thread, VornThreadState state, void* context) {
    if (state != VornThreadStateStopped) return;
    vorn_thread_free(thread);
    std::free(context);
}

}  // namespace

VornThread* lwip_glue_tcpip_thread(void) {
    return tcpip_thread;
}

bool lwip_glue_core_locked_by_me(void) {
    return lock_tcpip_core && vorn_mutex_get_owner(lock_tcpip_core->mutex) == vorn_thread_get_current_id();
}

extern "C" {

void sys_init(void) {
    vorn_check(!protection);
    protection = vorn_mutex_alloc(VornMutexTypeRecursive);
}

u32_t sys_now(void) {
    return vorn_get_tick();
}

u32_t sys_jiffies(void) {
    return vorn_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    vorn_check(vorn_mutex_acquire(protection, VornWaitForever) == VornStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t) {
    vorn_check(vorn_mutex_release(protection) == VornStatusOk);
}

err_t sys_mutex_new(sys_mutex_t* mutex) {
    vorn_check(mutex && !*mutex);
    *mutex = static_cast<sys_mutex*>(std::malloc(sizeof(sys_mutex)));
    (*mutex)->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    vorn_check(mutex && *mutex);
    vorn_check(vorn_mutex_acquire((*mutex)->mutex, VornWaitForever) == VornStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    vorn_check(mutex && *mutex);
    vorn_check(vorn_mutex_release((*mutex)->mutex) == VornStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    vorn_check(mutex && *mutex);
    vorn_mutex_free((*mutex)->mutex);
    std::free(*mutex);
    *mutex = nullptr;
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    vorn_check(sem);
    *sem = static_cast<sys_sem*>(std::malloc(sizeof(sys_sem)));
    (*sem)->semaphore = vorn_semaphore_alloc(kLwipSemaphoreMax, count);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    vorn_check(sem && *sem);
    vorn_check(vorn_semaphore_release((*sem)->semaphore) == VornStatusOk);
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    vorn_check(sem && *sem);
    const VornStatus status =
        vorn_semaphore_acquire((*sem)->semaphore, timeout == 0 ? VornWaitForever : timeout);
    if (status == VornStatusErrorTimeout) return SYS_ARCH_TIMEOUT;
    vorn_check(status == VornStatusOk);
    return 1;
}

void sys_sem_free(sys_sem_t* sem) {
    vorn_check(sem && *sem);
    vorn_semaphore_free((*sem)->semaphore);
    std::free(*sem);
    *sem = nullptr;
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    vorn_check(mbox && size >= 0);
    if (size == 0) size = kLwipDefaultMboxSize;
    *mbox = static_cast<sys_mbox*>(std::malloc(sizeof(sys_mbox)));
    (*mbox)->queue = vorn_message_queue_alloc(static_cast<std::uint32_t>(size), sizeof(void*));
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    vorn_check(mbox && *mbox);
    vorn_check(vorn_message_queue_put((*mbox)->queue, &msg, VornWaitForever) == VornStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    vorn_check(mbox && *mbox);
    if (vorn_message_queue_put((*mbox)->queue, &msg, 0) != VornStatusOk) return ERR_MEM;
    return ERR_OK;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    vorn_check(mbox && *mbox);
    void* scratch = nullptr;
    void** slot = msg ? msg : &scratch;
    const VornStatus status =
        vorn_message_queue_get((*mbox)->queue, slot, timeout == 0 ? VornWaitForever : timeout);
    if (status == VornStatusErrorTimeout) {
        *slot = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    vorn_check(status == VornStatusOk);
    return 1;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    vorn_check(mbox && *mbox);
    void* scratch = nullptr;
    void** slot = msg ? msg : &scratch;
    if (vorn_message_queue_get((*mbox)->queue, slot, 0) != VornStatusOk) return SYS_MBOX_EMPTY;
    return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    vorn_check(mbox && *mbox);
    vorn_message_queue_free((*mbox)->queue);
    std::free(*mbox);
    *mbox = nullptr;
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* arg, int stack_size, int) {
    vorn_check(name && stack_size >= 0);
    if (std::strcmp(name, kLwipPackagedCoreThreadName) == 0) {
        name = kLwipCoreThreadName;
        stack_size = kLwipCoreThreadStackSize;
    }
    vorn_check(stack_size > 0);
    auto* wrapper = static_cast<sys_thread*>(std::malloc(sizeof(sys_thread)));
    wrapper->function = function;
    wrapper->argument = arg;
    wrapper->thread =
        vorn_thread_alloc_ex(name, static_cast<std::uint32_t>(stack_size), sys_thread_body, wrapper);
    vorn_thread_set_state_callback(wrapper->thread, sys_thread_state_callback, wrapper);
    vorn_thread_start(wrapper->thread);
    return wrapper;
}

void sys_lock_tcpip_core(void) {
    sys_mutex_lock(&lock_tcpip_core);
}

void sys_unlock_tcpip_core(void) {
    sys_mutex_unlock(&lock_tcpip_core);
}

void sys_mark_tcpip_thread(void) {
    tcpip_thread = vorn_thread_get_current();
}

// lwIP's core may be touched only by its own thread or by a thread holding the core lock.
void sys_check_core_locking(void) {
    if (!tcpip_thread) return;
    vorn_check(lwip_glue_core_locked_by_me() || vorn_thread_get_current() == tcpip_thread);
}

}  // extern "C"
