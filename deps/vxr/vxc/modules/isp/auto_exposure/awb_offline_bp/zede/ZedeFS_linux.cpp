// Inert file system: nothing opens, nothing moves.

#include "ZedeFS_linux.h"

#include <cerrno>

extern "C" {

uint32_t ZedeFS_Init(void) { return 0u; }

uint32_t ZedeFS_FileOpen(const char* /*name*/, const char* /*mode*/, ZEDE_FS_FILE** /*file*/) { return 0u; }

uint32_t ZedeFS_FileClose(ZEDE_FS_FILE* /*file*/) { return 0u; }

uint32_t ZedeFS_FileRead(void* /*buffer*/, uint32_t /*size*/, uint32_t /*count*/, ZEDE_FS_FILE* /*file*/, uint32_t* /*done*/) { return 0u; }

uint32_t ZedeFS_FileWrite(const void* /*buffer*/, uint32_t /*size*/, uint32_t /*count*/, ZEDE_FS_FILE* /*file*/, uint32_t* /*done*/) { return 0u; }

uint32_t ZedeFS_FileTell(ZEDE_FS_FILE* /*file*/, uint64_t* /*position*/) { return 0u; }

uint32_t ZedeFS_FileSeek(ZEDE_FS_FILE* /*file*/, int64_t /*offset*/, int32_t /*origin*/) { return 0u; }

uint32_t ZedeFS_FileGetPos(ZEDE_FS_FILE* /*file*/, fpos_t* /*position*/) { return 0u; }

uint32_t ZedeFS_FileSetPos(ZEDE_FS_FILE* file, const fpos_t* position) {
  return std::fsetpos(file, position) == 0 ? 0u : 0x110004u;
}

uint32_t ZedeFS_FileEof(ZEDE_FS_FILE* /*file*/) { return 0u; }

uint32_t ZedeFS_FileTruncate(ZEDE_FS_FILE* /*file*/, uint64_t /*size*/) { return 0u; }

uint32_t ZedeFS_FileSync(ZEDE_FS_FILE* /*file*/) { return 0u; }

uint32_t ZedeFS_FileCombine(const char* /*base*/, const char* /*add*/) { return 0u; }

uint32_t ZedeFS_FileDivide(const char* /*base*/, const char* /*add*/, uint32_t /*offset*/) { return 0u; }

uint32_t ZedeFS_GetError(void) { return 0x110000u | static_cast<uint32_t>(errno); }

uint32_t ZedeFS_GetFileError(ZEDE_FS_FILE* /*file*/) { return 0x110000u | static_cast<uint32_t>(errno); }

uint32_t ZedeFS_FileSearchFirst(const char* /*pattern*/, uint8_t /*attributes*/, void* /*found*/) { return 0x110004u; }

uint32_t ZedeFS_FileSearchNext(void* /*found*/) { return 0x110004u; }

uint32_t ZedeFS_FileSearchFinish(void* /*found*/) { return 0u; }

uint32_t ZedeFS_FileSearchExec(const char* /*pattern*/, uint8_t /*attributes*/, void* /*callback*/, void* /*argument*/) { return 0u; }

uint32_t ZedeFS_Remove(const char* /*name*/) { return 0u; }

uint32_t ZedeFS_Rename(const char* /*from*/, const char* /*to*/) { return 0u; }

uint32_t ZedeFS_Move(const char* /*from*/, const char* /*to*/) { return 0u; }

uint32_t ZedeFS_ChangeFileMode(const char* /*name*/, uint32_t /*mode*/) { return 0u; }

uint32_t ZedeFS_ChangeDirAttributes(const char* /*name*/, uint32_t /*attributes*/) { return 0u; }

uint32_t ZedeFS_GetFileInfo(const char* /*name*/, void* /*info*/) { return 0u; }

uint32_t ZedeFS_ChangeDir(const char* /*path*/) { return 0u; }

uint32_t ZedeFS_MakeDir(const char* /*path*/) { return 0u; }

uint32_t ZedeFS_RemoveDir(const char* /*path*/) { return 0u; }

uint32_t ZedeFS_OpenDir(const char* /*path*/, void** /*dir*/) { return 0u; }

uint32_t ZedeFS_CloseDir(void* /*dir*/) { return 0u; }

uint32_t ZedeFS_ReadDir(void* /*dir*/, void* /*entry*/) { return 0u; }

uint32_t ZedeFS_TellDir(void* /*dir*/, uint64_t* /*position*/) { return 0u; }

uint32_t ZedeFS_SeekDir(void* /*dir*/, uint64_t /*position*/) { return 0u; }

uint32_t ZedeFS_RewindDir(void* /*dir*/) { return 0u; }

uint32_t ZedeFS_Sync(char /*drive*/, uint32_t /*mode*/) { return 0u; }

uint32_t ZedeFS_Mount(char /*drive*/) { return 0u; }

uint32_t ZedeFS_UnMount(char /*drive*/) { return 0u; }

uint32_t ZedeFS_GetDriveInfo(char /*drive*/, void* /*info*/) { return 0u; }

uint32_t ZedeFS_GetTimeStamp(const char* /*name*/, void* /*stamp*/) { return 0u; }

uint32_t ZedeFS_SetTimeStamp(const char* /*name*/, const void* /*stamp*/) { return 0u; }

uint32_t ZedeFS_ChangeDirMode(const char* /*path*/, uint32_t /*mode*/) { return 0u; }

uint32_t ZedeFS_Format(char /*drive*/, const char* /*parameter*/) { return 0u; }

uint32_t ZedeFS_DeleteDir(const char* /*path*/) { return 0u; }

uint32_t ZedeFS_CleanDir(const char* /*path*/) { return 0u; }

uint32_t ZedeFS_SetVolumeLabel(char /*drive*/, const char* /*label*/) { return 0u; }

uint32_t ZedeFS_GetVolumeLabel(char /*drive*/, char* /*label*/) { return 0u; }

uint32_t ZedeFS_RemoveVolumeLabel(char /*drive*/) { return 0u; }

uint32_t ZedeFS_SetUtcOffsetMinutes(int32_t /*minutes*/) { return 0u; }

uint32_t ZedeFS_GetUtcOffsetMinutes(int32_t* /*minutes*/) { return 0u; }

uint32_t ZedeFS_SetBufferingMode(char /*drive*/, uint32_t /*mode*/) { return 0u; }

uint32_t ZedeFS_ClusterAppend(const char* /*name*/, uint32_t /*count*/) { return 0u; }

uint32_t ZedeFS_ClusterTrimTailing(const char* /*name*/, uint32_t /*count*/) { return 0u; }

uint32_t ZedeFS_ClusterInsert(const char* /*name*/, uint32_t /*offset*/, uint32_t /*count*/) { return 0u; }

uint32_t ZedeFS_ClusterDelete(const char* /*name*/, uint32_t /*offset*/, uint32_t /*count*/) { return 0u; }

}  // extern "C"
