#include "utilities/shell_hooks.h"

#include <mutex>

namespace Rureva {
namespace {

struct ShellHookTable {
  std::mutex mutex;
  ShellHooks::HasVirtualCameraFn hasVirtualCamera;
  ShellHooks::FolderFn vcDocumentDir;
  ShellHooks::FolderFn vcExecDir;
  ShellHooks::FolderFn vcLogDir;
  ShellHooks::VoidFn showMainWindow;
  ShellHooks::VoidFn startShowUITimer;
  ShellHooks::PermissionNoticeFn permissionNotice;
  ShellHooks::CameraFactsFn cameraFacts;
  ShellHooks::IntFn previewState;
  ShellHooks::IntFn recorderState;
  ShellHooks::IntFn meetingState;
  ShellHooks::IntFn meetingUploads;
  ShellHooks::TextFn accountId;
  ShellHooks::EventReportFn eventReporter;
};

ShellHookTable& HookTable() {
  static ShellHookTable table;
  return table;
}

template <typename Fn>
void StoreHook(Fn ShellHookTable::*member, Fn fn) {
  std::lock_guard<std::mutex> lock(HookTable().mutex);
  HookTable().*member = std::move(fn);
}

// Copies the hook out so that it runs without the table's lock held.
template <typename Fn>
Fn LoadHook(Fn ShellHookTable::*member) {
  std::lock_guard<std::mutex> lock(HookTable().mutex);
  return HookTable().*member;
}

}  // namespace

void ShellHooks::SetHasVirtualCamera(HasVirtualCameraFn fn) { StoreHook(&ShellHookTable::hasVirtualCamera, std::move(fn)); }
void ShellHooks::SetVirtualCameraDocumentDir(FolderFn fn) { StoreHook(&ShellHookTable::vcDocumentDir, std::move(fn)); }
void ShellHooks::SetVirtualCameraExecDir(FolderFn fn) { StoreHook(&ShellHookTable::vcExecDir, std::move(fn)); }
void ShellHooks::SetVirtualCameraLogDir(FolderFn fn) { StoreHook(&ShellHookTable::vcLogDir, std::move(fn)); }

bool ShellHooks::HasVirtualCamera() {
  auto fn = LoadHook(&ShellHookTable::hasVirtualCamera);
  return fn ? fn() : false;
}
QString ShellHooks::VirtualCameraDocumentDir() {
  auto fn = LoadHook(&ShellHookTable::vcDocumentDir);
  return fn ? fn() : QString();
}
QString ShellHooks::VirtualCameraExecDir() {
  auto fn = LoadHook(&ShellHookTable::vcExecDir);
  return fn ? fn() : QString();
}
QString ShellHooks::VirtualCameraLogDir() {
  auto fn = LoadHook(&ShellHookTable::vcLogDir);
  return fn ? fn() : QString();
}

void ShellHooks::SetShowMainWindow(VoidFn fn) { StoreHook(&ShellHookTable::showMainWindow, std::move(fn)); }
void ShellHooks::SetStartShowUITimer(VoidFn fn) { StoreHook(&ShellHookTable::startShowUITimer, std::move(fn)); }
void ShellHooks::SetShowSystemPermissions(PermissionNoticeFn fn) { StoreHook(&ShellHookTable::permissionNotice, std::move(fn)); }

bool ShellHooks::ShowMainWindow() {
  auto fn = LoadHook(&ShellHookTable::showMainWindow);
  if (!fn) return false;
  fn();
  return true;
}
bool ShellHooks::StartShowUITimer() {
  auto fn = LoadHook(&ShellHookTable::startShowUITimer);
  if (!fn) return false;
  fn();
  return true;
}
bool ShellHooks::ShowSystemPermissions(bool show, bool microphoneDenied, bool cameraDenied) {
  auto fn = LoadHook(&ShellHookTable::permissionNotice);
  if (!fn) return false;
  fn(show, microphoneDenied, cameraDenied);
  return true;
}

void ShellHooks::SetActiveCameraFacts(CameraFactsFn fn) { StoreHook(&ShellHookTable::cameraFacts, std::move(fn)); }
bool ShellHooks::ActiveCameraFacts(QString* serial, QString* firmware) {
  auto fn = LoadHook(&ShellHookTable::cameraFacts);
  return fn ? fn(serial, firmware) : false;
}

void ShellHooks::SetPreviewState(IntFn fn) { StoreHook(&ShellHookTable::previewState, std::move(fn)); }
void ShellHooks::SetRecorderState(IntFn fn) { StoreHook(&ShellHookTable::recorderState, std::move(fn)); }
int ShellHooks::PreviewState() {
  auto fn = LoadHook(&ShellHookTable::previewState);
  return fn ? fn() : -1;
}
int ShellHooks::RecorderState() {
  auto fn = LoadHook(&ShellHookTable::recorderState);
  return fn ? fn() : -1;
}

void ShellHooks::SetMeetingState(IntFn fn) { StoreHook(&ShellHookTable::meetingState, std::move(fn)); }
void ShellHooks::SetMeetingUploadCount(IntFn fn) { StoreHook(&ShellHookTable::meetingUploads, std::move(fn)); }
int ShellHooks::MeetingState() {
  auto fn = LoadHook(&ShellHookTable::meetingState);
  return fn ? fn() : -1;
}
int ShellHooks::MeetingUploadCount() {
  auto fn = LoadHook(&ShellHookTable::meetingUploads);
  return fn ? fn() : 0;
}

void ShellHooks::SetAccountId(TextFn fn) { StoreHook(&ShellHookTable::accountId, std::move(fn)); }
QString ShellHooks::AccountId() {
  auto fn = LoadHook(&ShellHookTable::accountId);
  return fn ? fn() : QString();
}

void ShellHooks::SetEventReporterFn(EventReportFn fn) { StoreHook(&ShellHookTable::eventReporter, std::move(fn)); }
bool ShellHooks::ReportEvent(const QString& operation, const QVariantList& args) {
  auto fn = LoadHook(&ShellHookTable::eventReporter);
  return fn ? fn(operation, args) : false;
}

ShellSignals* ShellSignals::Instance() {
  static ShellSignals instance;
  return &instance;
}

void ShellHooks::ResetAll() {
  std::lock_guard<std::mutex> lock(HookTable().mutex);
  ShellHookTable& t = HookTable();
  t.hasVirtualCamera = nullptr;
  t.vcDocumentDir = nullptr;
  t.vcExecDir = nullptr;
  t.vcLogDir = nullptr;
  t.showMainWindow = nullptr;
  t.startShowUITimer = nullptr;
  t.permissionNotice = nullptr;
  t.cameraFacts = nullptr;
  t.previewState = nullptr;
  t.recorderState = nullptr;
  t.meetingState = nullptr;
  t.meetingUploads = nullptr;
  t.accountId = nullptr;
  t.eventReporter = nullptr;
}

}  // namespace Rureva
