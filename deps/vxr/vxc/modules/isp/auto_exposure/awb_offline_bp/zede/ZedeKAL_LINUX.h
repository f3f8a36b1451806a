#pragma once

// The camera chip's kernel interface (tasks, timers, event flags, mutexes,
// semaphores, devices) as the white-balance engine calls it. On this
// platform every call returns at once: no task ever starts, no wait waits,
// and the engine runs entirely on its caller's thread.

#include <cstdint>
#include <ctime>


extern "C" {

typedef void* ZEDE_KAL_TASK_t;
typedef void* ZEDE_KAL_TIMER_t;
typedef void* ZEDE_KAL_EVENT_FLAG_t;
typedef void* ZEDE_KAL_MUTEX_t;
typedef void* ZEDE_KAL_SEMAPHORE_t;
typedef void* (*ZEDE_KAL_TASK_ENTRY_f)(void* argument);

uint32_t ZedeKAL_HookStkErrHandler(void* handler);
uint32_t ZedeKAL_TaskHookProfileFunc(void* handler);
uint32_t ZedeKAL_TaskCreate(ZEDE_KAL_TASK_t* task, const char* name, uint32_t priority,
                                      ZEDE_KAL_TASK_ENTRY_f entry, void* argument, void* stack_base,
                                      uint32_t stack_size, uint32_t auto_start);
uint32_t ZedeKAL_TaskDelete(ZEDE_KAL_TASK_t* task);
uint32_t ZedeKAL_TaskSuspend(ZEDE_KAL_TASK_t* task);
uint32_t ZedeKAL_TaskResume(ZEDE_KAL_TASK_t* task);
uint32_t ZedeKAL_TaskAbortCondSuspend(ZEDE_KAL_TASK_t* task);
uint32_t ZedeKAL_TaskTerminate(ZEDE_KAL_TASK_t* task);
uint32_t ZedeKAL_TaskReset(ZEDE_KAL_TASK_t* task);
uint32_t ZedeKAL_TaskQuery(ZEDE_KAL_TASK_t* task, void* info);
uint32_t ZedeKAL_TaskIdentify(ZEDE_KAL_TASK_t** task);
uint32_t ZedeKAL_TaskSleep(uint32_t ticks);
uint32_t ZedeKAL_TaskYield(void);
uint32_t ZedeKAL_TaskSetSmpAffinity(ZEDE_KAL_TASK_t* task, uint32_t affinity);
uint32_t ZedeKAL_TaskGetSmpAffinity(ZEDE_KAL_TASK_t* task, uint32_t* affinity);
uint32_t ZedeKAL_GetSysTickCount(void);
uint32_t ZedeKAL_GetSmpCpuID(uint32_t* id);
uint32_t ZedeKAL_TimerCreate(ZEDE_KAL_TIMER_t* timer, uint32_t auto_start, void* expire, uint32_t argument,
                                       uint32_t start_interval, uint32_t period_interval);
uint32_t ZedeKAL_TimerDelete(ZEDE_KAL_TIMER_t* timer);
uint32_t ZedeKAL_TimerStart(ZEDE_KAL_TIMER_t* timer);
uint32_t ZedeKAL_TimerStop(ZEDE_KAL_TIMER_t* timer);
uint32_t ZedeKAL_TimerChange(ZEDE_KAL_TIMER_t* timer, uint32_t start_interval, uint32_t period_interval);
uint32_t ZedeKAL_TimerQuery(ZEDE_KAL_TIMER_t* timer, void* info);
uint32_t ZedeKAL_EventFlagCreate(ZEDE_KAL_EVENT_FLAG_t* flag);
uint32_t ZedeKAL_EventFlagDelete(ZEDE_KAL_EVENT_FLAG_t* flag);
uint32_t ZedeKAL_EventFlagGet(ZEDE_KAL_EVENT_FLAG_t* flag, uint32_t required, uint32_t all, uint32_t* actual,
                                        uint32_t timeout);
uint32_t ZedeKAL_EventFlagSet(ZEDE_KAL_EVENT_FLAG_t* flag, uint32_t bits);
uint32_t ZedeKAL_EventFlagClear(ZEDE_KAL_EVENT_FLAG_t* flag, uint32_t bits);
uint32_t ZedeKAL_EventFlagQuery(ZEDE_KAL_EVENT_FLAG_t* flag, void* info);
uint32_t ZedeKAL_MutexCreate(ZEDE_KAL_MUTEX_t* mutex);
uint32_t ZedeKAL_MutexDelete(ZEDE_KAL_MUTEX_t* mutex);
uint32_t ZedeKAL_MutexTake(ZEDE_KAL_MUTEX_t* mutex, uint32_t timeout);
uint32_t ZedeKAL_MutexGive(ZEDE_KAL_MUTEX_t* mutex);
uint32_t ZedeKAL_SemaphoreCreate(ZEDE_KAL_SEMAPHORE_t* sem, const char* name, uint32_t initial_count);
uint32_t ZedeKAL_SemaphoreDelete(ZEDE_KAL_SEMAPHORE_t* sem);
uint32_t ZedeKAL_SemaphoreTake(ZEDE_KAL_SEMAPHORE_t* sem, uint32_t timeout);
uint32_t ZedeKAL_SemaphoreGive(ZEDE_KAL_SEMAPHORE_t* sem);
uint32_t ZedeKAL_SemaphoreQuery(ZEDE_KAL_SEMAPHORE_t* sem, void* info);
int ZedeKAL_Open(const char* name, unsigned flags);
int ZedeKAL_Close(int fd);
int ZedeKAL_Ioctl(int fd, unsigned request, void* argument, unsigned size);
void* ZedeKAL_Mmap(void* address, unsigned long length, long long protection, long long flags, int fd,
                              unsigned offset);
int ZedeKAL_Unmap(void* address, unsigned long length);
void ZedeAssert(void);

}  // extern "C"

// The firmware's timed semaphore wait, returning at once. It has C++ linkage
// so that it never stands in for the C library's function of the same name
// in a program that loads this library.
int sem_timedwait(int* sem, const struct timespec* timeout);
