#include "shell/ip_config_dialog.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/log.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"
#include "shell/test_access.h"

IpAdapterList* gIpConfigAdapterList = nullptr;
const IP_ADAPTER_INFO* gIpConfigAdapter = nullptr;

namespace {

constexpr int kAddressTextLimit = 99;
constexpr int kCloseCommand = 8;
constexpr uintptr_t kCountdownTimer = 1;

std::atomic<int> gKeepSeconds{kKeepSettingsSeconds};

std::string Field(HWND dialog, int id) {
  char text[kAddressTextLimit + 1] = "";
  GetDlgItemText(dialog, id, text, sizeof text);
  return text;
}

void ClearFields(HWND dialog) {
  for (int id : {kIpConfigAddressEdit, kIpConfigMaskEdit, kIpConfigGatewayEdit}) SetDlgItemText(dialog, id, "");
}

void ShowError(HWND dialog, const char* text) { MessageBox(dialog, text, "Error", MB_OK); }

// Ends the dialog after the adapter list is freed.
void Finish(HWND dialog, intptr_t result) {
  FreeAdapterList();
  EndDialog(dialog, result);
}

// Asks before a change that takes away what the machine may be reached by; true to go on. No is
// the default answer: Enter pressed without reading changes nothing.
bool ConfirmImpact(HWND dialog, const IpChangeImpact& impact) {
  if (!impact.CutsOff()) return true;
  const std::string question = impact.Question() + "\n\nUnless it is kept within " +
                               std::to_string(gKeepSeconds.load()) + " seconds it is put back by itself.";
  if (MessageBox(dialog, question.c_str(), "Confirm", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) return true;
  LogPrintf("IP configuration: the change of %s was not made (the operator declined it)", impact.adapter.c_str());
  return false;
}

// Shows the adapter again as it is now (after a change failed or was put back).
void ShowAdapterAgain(HWND dialog, const std::string& name) {
  FillAdapterList(dialog);
  int index = 0;
  if (gIpConfigAdapterList != nullptr)
    for (size_t k = 0; k < gIpConfigAdapterList->size(); ++k)
      if ((*gIpConfigAdapterList)[k].adapterName == name) index = static_cast<int>(k);
  SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  ShowAdapterConfig(dialog, index);
}

// The change, or the putting back, that runs off the dialog's thread: the tools may take up to 20 s
// each, and the window (the preview, the timer that keeps the encoder going, the panels) must go on
// meanwhile. The dialog shows that it works and takes no other command until the job posts
// kIpConfigWorkDoneMessage; the dialog's thread then joins it and reads the result.
enum class JobKind { kStatic, kDhcp, kPutBack };

struct Job {
  JobKind kind = JobKind::kStatic;
  std::string adapter, address, mask, gateway;
  AdapterSnapshot before;  // taken by the change; what a putting back restores
  int result = 0;          // written by the job before it posts
  std::string error;       // likewise
  std::thread thread;
};

// The job of the open dialog (the dialog's thread only; the job itself touches only its own fields).
std::unique_ptr<Job> gJob;

void SetWorking(HWND dialog, const std::string& text) {
  const bool working = !text.empty();
  for (int id : {kIpConfigAdapterCombo, kIpConfigAddressEdit, kIpConfigMaskEdit, kIpConfigGatewayEdit,
                 kIpConfigStaticButton, kIpConfigDhcpButton, IDCANCEL})
    EnableWindow(GetDlgItem(dialog, id), !working);
  SetDlgItemText(dialog, kIpConfigStatusText, text.c_str());
}

void StartJob(HWND dialog, std::unique_ptr<Job> job) {
  const std::string& name = job->adapter;
  SetWorking(dialog, job->kind == JobKind::kPutBack
                         ? "Putting back the old settings of " + name + "..."
                         : "Applying the new settings of " + name + "...");
  Job* j = job.get();
  gJob = std::move(job);
  j->thread = std::thread([j, dialog] {
    switch (j->kind) {
      case JobKind::kStatic:
        j->before = SnapshotAdapter(j->adapter.c_str());
        j->result = SetAdapterStaticIp(0, j->adapter.c_str(), j->address.c_str(), j->mask.c_str(), j->gateway.c_str());
        break;
      case JobKind::kDhcp:
        j->before = SnapshotAdapter(j->adapter.c_str());
        j->result = SetAdapterDhcp(0, j->adapter.c_str());
        break;
      case JobKind::kPutBack:
        j->result = RestoreAdapter(j->before);
        break;
    }
    j->error = GetIpConfigError();
    PostMessage(dialog, kIpConfigWorkDoneMessage, 0, 0);
  });
}

// Waits for the job's thread to end and takes the job back; null when none runs.
std::unique_ptr<Job> JoinJob() {
  std::unique_ptr<Job> job = std::move(gJob);
  if (job != nullptr && job->thread.joinable()) job->thread.join();
  return job;
}

// The applied change is kept only when the operator says so in time; otherwise the old settings are
// put back off the dialog's thread.
void KeepOrPutBack(HWND dialog, std::unique_ptr<Job> job) {
  const std::string name = job->adapter;
  if (ShowModalDialog(dialog, kKeepSettingsDialog, &KeepSettingsDlgProc, reinterpret_cast<LPARAM>(name.c_str())) == 1) {
    LogPrintf("IP configuration: the new settings of %s were kept", name.c_str());
    Finish(dialog, 1);
    return;
  }
  LogPrintf("IP configuration: the new settings of %s were not kept: the old ones are put back", name.c_str());
  if (!IsWindow(dialog)) {
    RestoreAdapter(job->before);  // the dialog was ended meanwhile (the program closes): at once
    return;
  }
  job->kind = JobKind::kPutBack;
  StartJob(dialog, std::move(job));
}

void WorkDone(HWND dialog) {
  std::unique_ptr<Job> job = JoinJob();
  if (job == nullptr) return;
  SetWorking(dialog, "");
  if (job->kind == JobKind::kPutBack) {
    if (job->result != 0) {
      const std::string text = "The settings of " + job->adapter + " were put back as they were.";
      MessageBox(dialog, text.c_str(), "IP Configuration", MB_OK | MB_ICONINFORMATION);
    } else {
      ShowError(dialog, job->error.c_str());
    }
    if (IsWindow(dialog)) ShowAdapterAgain(dialog, job->adapter);
    return;
  }
  if (job->result == 0) {
    ShowError(dialog, job->error.c_str());
    if (IsWindow(dialog)) ShowAdapterAgain(dialog, job->adapter);
    return;
  }
  KeepOrPutBack(dialog, std::move(job));
}

// A press with no adapter chosen changes nothing and says so: the adapter list may be empty, or an
// item was not picked.
bool AdapterChosen(HWND dialog) {
  if (gIpConfigAdapter != nullptr) return true;
  const bool none = gIpConfigAdapterList == nullptr || gIpConfigAdapterList->empty();
  ShowError(dialog, none ? kIpConfigNoAdapterText : kIpConfigChooseAdapterText);
  return false;
}

void ApplyStatic(HWND dialog) {
  if (!AdapterChosen(dialog)) return;
  const std::string address = Field(dialog, kIpConfigAddressEdit), mask = Field(dialog, kIpConfigMaskEdit);
  const std::string gateway = Field(dialog, kIpConfigGatewayEdit);
  uint32_t m = 0;
  if (!ParseDottedQuad(address.c_str()) || !ParseDottedQuad(mask.c_str(), &m) || MaskPrefixLength(m) < 0 ||
      (!gateway.empty() && !ParseDottedQuad(gateway.c_str()))) {
    ShowError(dialog, kIpConfigInvalidText);
    return;
  }
  const std::string name = gIpConfigAdapter->adapterName;
  if (!ConfirmImpact(dialog, StaticChangeImpact(name.c_str(), address.c_str(), mask.c_str(), gateway.c_str()))) return;
  auto job = std::make_unique<Job>();
  job->kind = JobKind::kStatic;
  job->adapter = name;
  job->address = address;
  job->mask = mask;
  job->gateway = gateway;
  StartJob(dialog, std::move(job));
}

void ApplyDhcp(HWND dialog) {
  if (!AdapterChosen(dialog)) return;
  const std::string name = gIpConfigAdapter->adapterName;
  if (!ConfirmImpact(dialog, DhcpChangeImpact(name.c_str()))) return;
  auto job = std::make_unique<Job>();
  job->kind = JobKind::kDhcp;
  job->adapter = name;
  StartJob(dialog, std::move(job));
}

void ShowCountdown(HWND dialog, int left) {
  const std::string text = "The old settings come back in " + std::to_string(left) + (left == 1 ? " second." : " seconds.");
  SetDlgItemText(dialog, kKeepSettingsCountdown, text.c_str());
}

}  // namespace

void FillAdapterList(HWND dialog) {
  SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_RESETCONTENT, 0, 0);
  FreeAdapterList();
  gIpConfigAdapterList = new IpAdapterList;
  if (!ReadIpAdapterList(gIpConfigAdapterList)) return;
  for (size_t k = 0; k < gIpConfigAdapterList->size(); ++k) {
    const std::string& text = (*gIpConfigAdapterList)[k].description;
    const LRESULT item =
        SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (item >= 0)
      SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_SETITEMDATA, static_cast<WPARAM>(item),
                         static_cast<LPARAM>(k));
  }
}

void FreeAdapterList() {
  gIpConfigAdapter = nullptr;
  delete gIpConfigAdapterList;
  gIpConfigAdapterList = nullptr;
}

void ShowAdapterConfig(HWND dialog, int index) {
  gIpConfigAdapter = nullptr;
  const LRESULT data =
      index < 0 ? CB_ERR : SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  if (data < 0 || gIpConfigAdapterList == nullptr || static_cast<size_t>(data) >= gIpConfigAdapterList->size()) return;
  gIpConfigAdapter = &(*gIpConfigAdapterList)[static_cast<size_t>(data)];
  std::string address, mask, gateway;
  GetAdapterIpConfig(*gIpConfigAdapter, nullptr, &address, &mask, &gateway);
  SetDlgItemText(dialog, kIpConfigAddressEdit, address.c_str());
  SetDlgItemText(dialog, kIpConfigMaskEdit, mask.c_str());
  SetDlgItemText(dialog, kIpConfigGatewayEdit, gateway.c_str());
  const bool dhcp = gIpConfigAdapter->dhcpEnabled != 0;
  SetDlgItemText(dialog, kIpConfigStaticButton, dhcp ? "Set Static" : "Change Static");
  EnableWindow(GetDlgItem(dialog, kIpConfigDhcpButton), !dhcp);
}

bool IpConfigApplying() { return gJob != nullptr; }

intptr_t IpConfigDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    FillAdapterList(dialog);
    SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_SETCURSEL, 0, 0);
    ShowAdapterConfig(dialog, 0);
    return 1;
  }
  if (msg == kIpConfigWorkDoneMessage) {
    WorkDone(dialog);
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  // While a change runs nothing else is taken: the close box and Escape too wait for its end.
  if (gJob != nullptr) return 1;
  const int id = LOWORD(wParam);
  switch (id) {
    case kIpConfigAdapterCombo:
      if (HIWORD(wParam) == CBN_SELCHANGE) {
        ClearFields(dialog);
        const LRESULT item = SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_GETCURSEL, 0, 0);
        if (item >= 0) {
          ShowAdapterConfig(dialog, static_cast<int>(item));
        } else {
          gIpConfigAdapter = nullptr;
        }
      }
      break;
    case kIpConfigStaticButton:
      ApplyStatic(dialog);
      break;
    case kIpConfigDhcpButton:
      ApplyDhcp(dialog);
      break;
    case IDCANCEL:
    case kCloseCommand:
      Finish(dialog, 0);
      break;
    default:
      break;
  }
  return 1;
}

intptr_t KeepSettingsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      const char* name = reinterpret_cast<const char*>(lParam);
      const std::string text = std::string("The new settings of ") + (name != nullptr ? name : "the adapter") +
                               " are in place. Keep them? Unless they are kept, the old addresses and routes are put back.";
      SetDlgItemText(dialog, kKeepSettingsText, text.c_str());
      SetWindowUserData(dialog, gKeepSeconds.load());
      ShowCountdown(dialog, gKeepSeconds.load());
      SetTimer(dialog, kCountdownTimer, 1000, nullptr);
      return 1;
    }
    case WM_TIMER: {
      const int left = static_cast<int>(GetWindowUserData(dialog)) - 1;
      SetWindowUserData(dialog, left);
      if (left <= 0) {
        KillTimer(dialog, kCountdownTimer);
        EndDialog(dialog, 0);
      } else {
        ShowCountdown(dialog, left);
      }
      return 1;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        KillTimer(dialog, kCountdownTimer);
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
      }
      return 1;
    default:
      return 0;
  }
}

void SetIpConfigKeepSecondsForTest(int seconds) { gKeepSeconds = seconds < 0 ? kKeepSettingsSeconds : seconds; }

intptr_t ShowIpConfigDialog() {
  intptr_t result = ShowModalDialog(gMainWindow.load(), kIpConfigDialog, &IpConfigDlgProc, 0);
  // A dialog ended while its change ran (the program closes): the change is waited for, and one that
  // was applied is put back, as no one kept it.
  if (std::unique_ptr<Job> job = JoinJob()) {
    if (job->kind != JobKind::kPutBack && job->result != 0) {
      LogPrintf("IP configuration: the dialog closed before the new settings of %s were kept: the old ones are put back",
                job->adapter.c_str());
      RestoreAdapter(job->before);
    }
    result = 0;
  }
  FreeAdapterList();  // also when the dialog ended some other way
  return result;
}
