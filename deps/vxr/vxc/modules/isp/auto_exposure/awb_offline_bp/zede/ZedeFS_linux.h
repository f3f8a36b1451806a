/*
 * Gives the engine C-linkage file calls that answer with a status word, 0 meaning success, so its
 * file code runs with no storage behind it. The implementations leave every output pointer
 * unwritten, so callers must initialise handles, counts and positions themselves and not take a 0
 * as proof that they were filled. The calls share no state except the C library's errno, which the
 * two error calls read.
 */
#pragma once

// The camera chip's file-system interface as the white-balance engine calls
// it. On this platform no file opens: every function reports success (or its
// fixed code) and moves no data, except the position call, which is real.

#include <cstdint>
#include <cstdio>


extern "C" {

// The handle is the C library's own stream type, which lets the set-position call hand it straight
// to std::fsetpos.
typedef FILE ZEDE_FS_FILE;

uint32_t ZedeFS_Init(void);
// Returns 0 without storing to *file, so a caller that tests the handle sees whatever it held
// before the call.
uint32_t ZedeFS_FileOpen(const char* name, const char* mode, ZEDE_FS_FILE** file);
uint32_t ZedeFS_FileClose(ZEDE_FS_FILE* file);
// Neither buffer nor *done changes even though the result is 0; a loop that advances by *done must
// preset it.
uint32_t ZedeFS_FileRead(void* buffer, uint32_t size, uint32_t count, ZEDE_FS_FILE* file, uint32_t* done);
uint32_t ZedeFS_FileWrite(const void* buffer, uint32_t size, uint32_t count, ZEDE_FS_FILE* file,
                                    uint32_t* done);
uint32_t ZedeFS_FileTell(ZEDE_FS_FILE* file, uint64_t* position);
uint32_t ZedeFS_FileSeek(ZEDE_FS_FILE* file, int64_t offset, int32_t origin);
uint32_t ZedeFS_FileGetPos(ZEDE_FS_FILE* file, fpos_t* position);
// Forwards both pointers to std::fsetpos, so file must be a real open stream. Any failure becomes
// 0x110004, while errno keeps the actual cause.
uint32_t ZedeFS_FileSetPos(ZEDE_FS_FILE* file, const fpos_t* position);
// Stays 0 whatever was read before, so it cannot end a read loop.
uint32_t ZedeFS_FileEof(ZEDE_FS_FILE* file);
uint32_t ZedeFS_FileTruncate(ZEDE_FS_FILE* file, uint64_t size);
uint32_t ZedeFS_FileSync(ZEDE_FS_FILE* file);
uint32_t ZedeFS_FileCombine(const char* base, const char* add);
uint32_t ZedeFS_FileDivide(const char* base, const char* add, uint32_t offset);
// ORs errno into 0x110000: errno 2 gives 0x110002. With errno 0 the result is 0x110000, not 0, so
// it is no success test.
uint32_t ZedeFS_GetError(void);
// Ignores the stream and reports the calling thread's errno, exactly as ZedeFS_GetError does.
uint32_t ZedeFS_GetFileError(ZEDE_FS_FILE* file);
// Answers 0x110004 for any pattern, so a search stops before its first entry and found stays as it
// was.
uint32_t ZedeFS_FileSearchFirst(const char* pattern, uint8_t attributes, void* found);
uint32_t ZedeFS_FileSearchNext(void* found);
uint32_t ZedeFS_FileSearchFinish(void* found);
// Returns 0 without ever invoking callback.
uint32_t ZedeFS_FileSearchExec(const char* pattern, uint8_t attributes, void* callback, void* argument);
uint32_t ZedeFS_Remove(const char* name);
uint32_t ZedeFS_Rename(const char* from, const char* to);
uint32_t ZedeFS_Move(const char* from, const char* to);
uint32_t ZedeFS_ChangeFileMode(const char* name, uint32_t mode);
uint32_t ZedeFS_ChangeDirAttributes(const char* name, uint32_t attributes);
uint32_t ZedeFS_GetFileInfo(const char* name, void* info);
uint32_t ZedeFS_ChangeDir(const char* path);
uint32_t ZedeFS_MakeDir(const char* path);
uint32_t ZedeFS_RemoveDir(const char* path);
uint32_t ZedeFS_OpenDir(const char* path, void** dir);
uint32_t ZedeFS_CloseDir(void* dir);
uint32_t ZedeFS_ReadDir(void* dir, void* entry);
uint32_t ZedeFS_TellDir(void* dir, uint64_t* position);
uint32_t ZedeFS_SeekDir(void* dir, uint64_t position);
uint32_t ZedeFS_RewindDir(void* dir);
uint32_t ZedeFS_Sync(char drive, uint32_t mode);
uint32_t ZedeFS_Mount(char drive);
uint32_t ZedeFS_UnMount(char drive);
uint32_t ZedeFS_GetDriveInfo(char drive, void* info);
uint32_t ZedeFS_GetTimeStamp(const char* name, void* stamp);
uint32_t ZedeFS_SetTimeStamp(const char* name, const void* stamp);
uint32_t ZedeFS_ChangeDirMode(const char* path, uint32_t mode);
uint32_t ZedeFS_Format(char drive, const char* parameter);
uint32_t ZedeFS_DeleteDir(const char* path);
uint32_t ZedeFS_CleanDir(const char* path);
uint32_t ZedeFS_SetVolumeLabel(char drive, const char* label);
uint32_t ZedeFS_GetVolumeLabel(char drive, char* label);
uint32_t ZedeFS_RemoveVolumeLabel(char drive);
uint32_t ZedeFS_SetUtcOffsetMinutes(int32_t minutes);
// Leaves *minutes alone, even after a set call, because no offset is stored.
uint32_t ZedeFS_GetUtcOffsetMinutes(int32_t* minutes);
uint32_t ZedeFS_SetBufferingMode(char drive, uint32_t mode);
uint32_t ZedeFS_ClusterAppend(const char* name, uint32_t count);
uint32_t ZedeFS_ClusterTrimTailing(const char* name, uint32_t count);
uint32_t ZedeFS_ClusterInsert(const char* name, uint32_t offset, uint32_t count);
uint32_t ZedeFS_ClusterDelete(const char* name, uint32_t offset, uint32_t count);

}  // extern "C"
