// The credential cache's state table: one row per state, one column per event code 1..8.
#include "wysrv/ccm_machine.h"

namespace {

using A = CcmAction;
// Each cell pairs the action to run with the state to enter next, so the machine's transitions are
// data. Rows and columns are labelled from 1 but stored from index 0: state 2 with event 3 is cell
// [1][2], which gives kAuthenticatedArm and state 5. Since no state is numbered 0, that value can
// mark a cell without a fixed next state. CONNECT_PROFILE and RESET use variants that first undo
// what a state holds: rows 4 and 6 close a prompt, row 5 cancels the timer. RESET leads to state 1
// from every row, and only row 5 treats ON_TIMER as an expiry.
constexpr DWORD kDecides = 0;  // the action decides (or the state stays)

}  // namespace

// clang-format off
const CcmCell kCcmStateTable[CCM_STATES][CCM_MACHINE_EVENTS] = {
  //            1 CONNECT_PROFILE            2 NEW_CREDS_NEEDED          3 AUTHENTICATED                4 ON_RESUME              5 ON_TIMER                  6 SET_CREDENTIALS        7 AUTH_REQ                  8 RESET
  /* 1 */ {{A::kStart, kDecides},          {A::kNothing, kDecides},     {A::kNothing, kDecides},       {A::kNothing, kDecides}, {A::kTimerDisarmed, kDecides}, {A::kApply, kDecides}, {A::kNothing, kDecides},  {A::kForgetGuid, 1}},
  /* 2 */ {{A::kStart, kDecides},          {A::kPromptConnect, 4},      {A::kAuthenticatedArm, 5},     {A::kNothing, kDecides}, {A::kTimerDisarmed, kDecides}, {A::kApply, kDecides}, {A::kNothing, kDecides},  {A::kForgetGuid, 1}},
  /* 3 */ {{A::kStart, kDecides},          {A::kNothing, kDecides},     {A::kAuthenticatedArm, 5},     {A::kNothing, kDecides}, {A::kTimerDisarmed, kDecides}, {A::kApply, kDecides}, {A::kRetry, kDecides},    {A::kForgetGuid, 1}},
  /* 4 */ {{A::kClosePromptStart, kDecides}, {A::kNothing, kDecides},   {A::kNothing, kDecides},       {A::kNothing, kDecides}, {A::kTimerDisarmed, kDecides}, {A::kCheck, kDecides}, {A::kNothing, kDecides},  {A::kClosePromptForgetGuid, 1}},
  /* 5 */ {{A::kCancelTimerStart, kDecides}, {A::kNothing, kDecides},   {A::kNothing, kDecides},       {A::kResume, 7},         {A::kExpiry, kDecides},        {A::kApply, kDecides}, {A::kReCheck, kDecides},  {A::kCancelTimerForgetGuid, 1}},
  /* 6 */ {{A::kClosePromptStart, kDecides}, {A::kNothing, kDecides},   {A::kNothing, kDecides},       {A::kNothing, 7},        {A::kTimerDisarmed, kDecides}, {A::kCheck, kDecides}, {A::kReSend, kDecides},   {A::kClosePromptForgetGuid, 1}},
  /* 7 */ {{A::kAfterResume, kDecides},    {A::kNothing, kDecides},     {A::kNothing, kDecides},       {A::kNothing, kDecides}, {A::kTimerDisarmed, kDecides}, {A::kApply, kDecides}, {A::kNothing, kDecides},  {A::kForgetGuid, 1}},
  /* 8 */ {{A::kStart, kDecides},          {A::kNothing, kDecides},     {A::kReVerify, kDecides},      {A::kNothing, 7},        {A::kTimerDisarmed, kDecides}, {A::kApply, kDecides}, {A::kReSend, kDecides},   {A::kForgetGuid, 1}},
};
// clang-format on
