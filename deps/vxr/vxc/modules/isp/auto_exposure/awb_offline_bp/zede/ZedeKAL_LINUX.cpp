// Inert kernel: tasks never run, waits return at once.

#include "ZedeKAL_LINUX.h"

extern "C" {

uint32_t ZedeKAL_HookStkErrHandler(void* /*handler*/) { return 0u; }

uint32_t ZedeKAL_TaskHookProfileFunc(void* /*handler*/) { return 0u; }

uint32_t ZedeKAL_TaskCreate(ZEDE_KAL_TASK_t* /*task*/, const char* /*name*/, uint32_t /*priority*/, ZEDE_KAL_TASK_ENTRY_f /*entry*/, void* /*argument*/, void* /*stack_base*/, uint32_t /*stack_size*/, uint32_t /*auto_start*/) { return 0u; }

uint32_t ZedeKAL_TaskDelete(ZEDE_KAL_TASK_t* /*task*/) { return 0u; }

uint32_t ZedeKAL_TaskSuspend(ZEDE_KAL_TASK_t* /*task*/) { return 0u; }

uint32_t ZedeKAL_TaskResume(ZEDE_KAL_TASK_t* /*task*/) { return 0u; }

uint32_t ZedeKAL_TaskAbortCondSuspend(ZEDE_KAL_TASK_t* /*task*/) { return 0u; }

uint32_t ZedeKAL_TaskTerminate(ZEDE_KAL_TASK_t* /*task*/) { return 0u; }

uint32_t ZedeKAL_TaskReset(ZEDE_KAL_TASK_t* /*task*/) { return 0u; }

uint32_t ZedeKAL_TaskQuery(ZEDE_KAL_TASK_t* /*task*/, void* /*info*/) { return 0u; }

uint32_t ZedeKAL_TaskIdentify(ZEDE_KAL_TASK_t** /*task*/) { return 0u; }

uint32_t ZedeKAL_TaskSleep(uint32_t /*ticks*/) { return 0u; }

uint32_t ZedeKAL_TaskYield(void) { return 0u; }

uint32_t ZedeKAL_TaskSetSmpAffinity(ZEDE_KAL_TASK_t* /*task*/, uint32_t /*affinity*/) { return 0u; }

uint32_t ZedeKAL_TaskGetSmpAffinity(ZEDE_KAL_TASK_t* /*task*/, uint32_t* /*affinity*/) { return 0u; }

uint32_t ZedeKAL_GetSysTickCount(void) { return 0u; }

uint32_t ZedeKAL_GetSmpCpuID(uint32_t* id) { return id == nullptr ? 0x100000u : 0u; }

uint32_t ZedeKAL_TimerCreate(ZEDE_KAL_TIMER_t* /*timer*/, uint32_t /*auto_start*/, void* /*expire*/, uint32_t /*argument*/, uint32_t /*start_interval*/, uint32_t /*period_interval*/) { return 0u; }

uint32_t ZedeKAL_TimerDelete(ZEDE_KAL_TIMER_t* /*timer*/) { return 0u; }

uint32_t ZedeKAL_TimerStart(ZEDE_KAL_TIMER_t* /*timer*/) { return 0u; }

uint32_t ZedeKAL_TimerStop(ZEDE_KAL_TIMER_t* /*timer*/) { return 0u; }

uint32_t ZedeKAL_TimerChange(ZEDE_KAL_TIMER_t* /*timer*/, uint32_t /*start_interval*/, uint32_t /*period_interval*/) { return 0u; }

uint32_t ZedeKAL_TimerQuery(ZEDE_KAL_TIMER_t* /*timer*/, void* /*info*/) { return 0u; }

uint32_t ZedeKAL_EventFlagCreate(ZEDE_KAL_EVENT_FLAG_t* /*flag*/) { return 0u; }

uint32_t ZedeKAL_EventFlagDelete(ZEDE_KAL_EVENT_FLAG_t* /*flag*/) { return 0u; }

uint32_t ZedeKAL_EventFlagGet(ZEDE_KAL_EVENT_FLAG_t* /*flag*/, uint32_t /*required*/, uint32_t /*all*/, uint32_t* /*actual*/, uint32_t /*timeout*/) { return 0u; }

uint32_t ZedeKAL_EventFlagSet(ZEDE_KAL_EVENT_FLAG_t* /*flag*/, uint32_t /*bits*/) { return 0u; }

uint32_t ZedeKAL_EventFlagClear(ZEDE_KAL_EVENT_FLAG_t* /*flag*/, uint32_t /*bits*/) { return 0u; }

uint32_t ZedeKAL_EventFlagQuery(ZEDE_KAL_EVENT_FLAG_t* /*flag*/, void* /*info*/) { return 0u; }

uint32_t ZedeKAL_MutexCreate(ZEDE_KAL_MUTEX_t* /*mutex*/) { return 0u; }

uint32_t ZedeKAL_MutexDelete(ZEDE_KAL_MUTEX_t* /*mutex*/) { return 0u; }

uint32_t ZedeKAL_MutexTake(ZEDE_KAL_MUTEX_t* /*mutex*/, uint32_t /*timeout*/) { return 0u; }

uint32_t ZedeKAL_MutexGive(ZEDE_KAL_MUTEX_t* /*mutex*/) { return 0u; }

uint32_t ZedeKAL_SemaphoreCreate(ZEDE_KAL_SEMAPHORE_t* /*sem*/, const char* /*name*/, uint32_t /*initial_count*/) { return 0u; }

uint32_t ZedeKAL_SemaphoreDelete(ZEDE_KAL_SEMAPHORE_t* /*sem*/) { return 0u; }

// Reports the wait as not satisfied, without waiting.
uint32_t ZedeKAL_SemaphoreTake(ZEDE_KAL_SEMAPHORE_t* /*sem*/, uint32_t /*timeout*/) { return 1u; }

uint32_t ZedeKAL_SemaphoreGive(ZEDE_KAL_SEMAPHORE_t* /*sem*/) { return 0u; }

uint32_t ZedeKAL_SemaphoreQuery(ZEDE_KAL_SEMAPHORE_t* /*sem*/, void* /*info*/) { return 0u; }

int ZedeKAL_Open(const char* /*name*/, unsigned /*flags*/) { return 0; }

int ZedeKAL_Close(int /*fd*/) { return 0; }

int ZedeKAL_Ioctl(int /*fd*/, unsigned /*request*/, void* /*argument*/, unsigned /*size*/) { return 0; }

void* ZedeKAL_Mmap(void* /*address*/, unsigned long /*length*/, long long /*protection*/, long long /*flags*/, int /*fd*/, unsigned /*offset*/) { return nullptr; }

int ZedeKAL_Unmap(void* /*address*/, unsigned long /*length*/) { return 0; }

void ZedeAssert(void) {}

}  // extern "C"

int sem_timedwait(int* /*sem*/, const struct timespec* /*timeout*/) { return 0; }
