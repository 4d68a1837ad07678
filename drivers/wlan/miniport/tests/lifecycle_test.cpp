// The adapter's life after initialisation: registration and its fallback, reset, hang
// check, surprise removal, media-state indications, and halt waiting for what still runs.
#include <functional>
#include <string>
#include <thread>

#include "frame_fixture.h"
#include "kvtest/wait.h"
#include "plat/time.h"

namespace frametest {
namespace {

using Lifecycle = FrameTest;

TEST_F(Lifecycle, RegistersAs50WhenTheWrapperRefuses51AndRegistersTheShutdownPerAdapter) {
  // The fixture has already loaded the driver, so it is shut down and detached first; the refusal
  // set up below then meets a new DriverEntry. The minor version reads 1 before that load and 0
  // after it, which shows the fallback to 5.0.
  plat::ndis::Shutdown();
  DriverDllEntry(DLL_PROCESS_DETACH);
  EXPECT_EQ(DriverNdisMinorVersion(), 1);
  plat::ndis::RefuseMiniportVersion(5, 1);
  ASSERT_EQ(plat::ndis::LoadMiniportDriver(kDriver, DriverEntry), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(DriverNdisMinorVersion(), 0);
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(adapter()->ShutdownRegistered);
  // 5.0 has no PnP handler; shutdown stops the card through the registered handler.
  EXPECT_FALSE(plat::ndis::NotifyAdapterPnPEvent(kAdapter, NdisDevicePnPEventPowerProfileChanged, nullptr, 0));
  EXPECT_TRUE(plat::ndis::ShutdownAdapter(kAdapter));
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Rom);
  // A shutdown stops the card but leaves the adapter in the table, so card() can still be read
  // until RemoveAdapter.
  EXPECT_EQ(card()->Refusal, kCardRefuseAll);
  EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  expectNothingLeft();
}

TEST_F(Lifecycle, AfterAHaltRegistrationIsRefusedUntilTheModuleDetaches) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(plat::ndis::UnloadMiniportDriver(kDriver));  // halts the adapter
  EXPECT_EQ(plat::ndis::LoadMiniportDriver(kDriver, DriverEntry), NDIS_STATUS_FAILURE);
  DriverDllEntry(DLL_PROCESS_DETACH);
  ASSERT_EQ(plat::ndis::LoadMiniportDriver(kDriver, DriverEntry), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(add(), NDIS_STATUS_SUCCESS);
}

TEST_F(Lifecycle, SoftResetCompletesAtOnceFailsOutstandingRequestsAndTheRadioRunsOn) {
  // Set before add, because the parameter has to be in the configuration when the adapter
  // initialises. FullResetRestartsTheRadio leaves it out and sees the radio restarted instead.
  setParm(u"SoftReset", 1);
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  ASSERT_NE(protocol_->binding(), nullptr);
  // A request the radio never answers is outstanding.
  card_->FaultNextReply(plat::card::ReplyFault::Drop, DOT11_OID_VERSION_TEXT);
  struct Outcome {
    std::atomic<bool> done{false};
    NDIS_STATUS status = 0;
  } outcome;
  ASSERT_EQ(CardRequestOid(
                &card()->Requests, kCardGet, DOT11_OID_VERSION_TEXT, nullptr, 19,
                [](void* c, NDIS_STATUS s, const OidReply*, ULONG) {
                  static_cast<Outcome*>(c)->status = s;
                  static_cast<Outcome*>(c)->done = true;
                },
                &outcome),
            NDIS_STATUS_PENDING);
  // Waiting until the card has counted the request makes sure the reset meets one that has been
  // sent, not one still on its way. The completion writes status before done, so status can be
  // read once done is true.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return card_->counters().requests >= 1; }, 5000));
  EXPECT_FALSE(outcome.done);

  EXPECT_EQ(protocol_->reset(), NDIS_STATUS_SUCCESS);  // final at once: no completion upcall
  EXPECT_TRUE(outcome.done);
  EXPECT_EQ(outcome.status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(card()->Resets, 1u);
  EXPECT_EQ(card()->ResetRunning, 0);
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Running);
  std::vector<uint8_t> mac;
  EXPECT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, &mac, 6), NDIS_STATUS_SUCCESS);
}

TEST_F(Lifecycle, FullResetRestartsTheRadio) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  const ULONG resetsBefore = card_->counters().resets;
  EXPECT_EQ(protocol_->reset(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(card()->Resets, 1u);
  EXPECT_GT(card_->counters().resets, resetsBefore);
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Running);
  EXPECT_EQ(card()->ResetRunning, 0);
  std::vector<uint8_t> mac;
  EXPECT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, &mac, 6), NDIS_STATUS_SUCCESS);
}

TEST_F(Lifecycle, HangCheckFindsTheCardGoneAndStopsIt) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  // The first 2000 ms show that a hang check on a present card leaves it alone; without them the
  // stop below could not be put down to the card's absence.
  plat::ndis::AdvanceClock(2000);
  EXPECT_GE(plat::ndis::GetAdapterCounters(kAdapter).hangChecks, 1u);
  EXPECT_EQ(card()->Removed, 0);
  card_->SetGone(true);
  plat::ndis::AdvanceClock(2000);
  EXPECT_EQ(card()->Removed, 1);
  EXPECT_EQ(card()->Refusal, kCardRefuseAll);
  EXPECT_EQ(card()->Flags & CARD_FLAG_TRANSPORT_RUNNING, 0u);
  EXPECT_EQ(card()->CardState, CARD_STATE_STOPPED);
  EXPECT_EQ(plat::ndis::GetAdapterCounters(kAdapter).resets, 0u);  // the hang check answered FALSE
  EXPECT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, nullptr, 6), NDIS_STATUS_NOT_ACCEPTED);
  EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  expectNothingLeft();
}

TEST_F(Lifecycle, UnexpectedIdentityMarksTheHangAndNdisResetsTheAdapter) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  card_->RaiseIdentity(0x40);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return card()->Hang != 0; }, 5000));
  plat::ndis::AdvanceClock(2000);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return plat::ndis::GetAdapterCounters(kAdapter).resets >= 1; }, 5000));
  // The reset count alone does not show that the reset has finished, so the test waits for the
  // wrapper to be idle before it looks at what the reset leaves: the mark cleared and the radio
  // running.
  plat::ndis::WaitIdle();
  EXPECT_EQ(card()->HangAnswers, 1u);
  EXPECT_EQ(card()->Hang, 0);
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Running);
}

TEST_F(Lifecycle, SurpriseRemovalStopsTheCardBeforeTheHalt) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  // The media is connected first so that the stop has a connection to end. The test does not move
  // the clock, so the disconnect of the adapter timer's first run, due at 1500 ms, does not get
  // into the list.
  IndicateMediaState(adapter(), MEDIA_CONNECT_IF_DISCONNECTED);
  card_->SetGone(true);
  EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter, true));
  // The removal's stop told the protocols of the disconnect before they were unbound.
  EXPECT_EQ(protocol_->statuses(), (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT, NDIS_STATUS_MEDIA_DISCONNECT}));
  expectNothingLeft();
}

TEST_F(Lifecycle, RemovalEventRefusesRequestsAndIndicatesTheDisconnect) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  IndicateMediaState(adapter(), MEDIA_CONNECT_IF_DISCONNECTED);
  EXPECT_TRUE(plat::ndis::NotifyAdapterPnPEvent(kAdapter, NdisDevicePnPEventSurpriseRemoved, nullptr, 0));
  EXPECT_EQ(adapter()->RemovalStatus, NDIS_STATUS_SUCCESS);
  // The event stops the card but does not take the adapter out: its table entry, the card and the
  // counters stay readable, and a further event is still answered, until RemoveAdapter.
  EXPECT_EQ(card()->Removed, 1);
  EXPECT_EQ(card()->PowerEvents[CARD_POWER_REMOVAL], 1u);
  EXPECT_EQ(card()->Refusal, kCardRefuseAll);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Rom);  // the stop reset the radio
  EXPECT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, nullptr, 6), NDIS_STATUS_NOT_ACCEPTED);
  // Power profile changes after configuration change nothing.
  ULONG ac = 1;
  EXPECT_TRUE(plat::ndis::NotifyAdapterPnPEvent(kAdapter, NdisDevicePnPEventPowerProfileChanged, &ac, sizeof ac));
  EXPECT_EQ(card()->PowerEvents[CARD_POWER_AC], 1u);
  EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  expectNothingLeft();
}

TEST_F(Lifecycle, TwoDisconnectsIndicateOnceAndConnectAgainAlwaysIndicates) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  RadioAdapter* a = adapter();
  const ULONG events = card()->EventCount;  // the configuration's own entry
  IndicateMediaState(a, MEDIA_CONNECT_IF_DISCONNECTED);
  IndicateMediaState(a, MEDIA_CONNECT_IF_DISCONNECTED);
  IndicateMediaState(a, MEDIA_DISCONNECT);
  IndicateMediaState(a, MEDIA_DISCONNECT);
  IndicateMediaState(a, MEDIA_CONNECT_AGAIN);
  IndicateMediaState(a, MEDIA_CONNECT_AGAIN);
  // Traced through the six calls: the first connect is indicated and its repeat is not, the same
  // goes for the two disconnects, and both connect-again calls are indicated although the media is
  // already connected at the second. That makes four statuses and four new event entries.
  EXPECT_EQ(protocol_->statuses(), (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT, NDIS_STATUS_MEDIA_DISCONNECT,
                                                             NDIS_STATUS_MEDIA_CONNECT, NDIS_STATUS_MEDIA_CONNECT}));
  EXPECT_EQ(a->ConnectIndications, 1u);
  EXPECT_EQ(a->DisconnectIndications, 1u);
  EXPECT_EQ(a->ConnectAgainIndications, 2u);
  EXPECT_EQ(card()->EventCount, events + 4);
  EXPECT_EQ(card()->LastEvent[1], NDIS_STATUS_MEDIA_CONNECT);
  EXPECT_EQ(card()->LastEvent[2], 1u);
  // The first adapter timer run finds the media connected: no disconnect.
  plat::ndis::AdvanceClock(1500);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
}

TEST_F(Lifecycle, MediaStreamModeEndsWithTheNextIndication) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  adapter()->MediaStreamMode = TRUE;
  IndicateMediaState(adapter(), MEDIA_CONNECT_IF_DISCONNECTED);
  EXPECT_EQ(protocol_->statuses(),
            (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION}));
  EXPECT_FALSE(adapter()->MediaStreamMode);
  // The indication also has the mode in the radio set to 0. That write may reach the card after
  // the call has returned, so the test waits for a stored value; an empty one means nothing has
  // been written.
  ASSERT_TRUE(
      kvtest::WaitUntilHoldingClock([&] { return !card_->storedValue(DOT11_OID_MEDIA_STREAM_MODE).empty(); }, 5000));
  EXPECT_EQ(card_->storedValue(DOT11_OID_MEDIA_STREAM_MODE), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// The card tick's countdowns (seconds of the device clock) act on the tick after the one
// that brought them to 0: one set to n acts n + 1 ticks later, one set to 0 at the next tick.
TEST_F(Lifecycle, CardTickCountdownsActOnTheTickAfterReachingZero) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  // Past the adapter timer's first run, which reports a disconnect of its own.
  plat::ndis::AdvanceClock(2000);
  static std::atomic<int> resumed;
  static std::atomic<NDIS_STATUS> resumedWith;
  CardContext* c = card();
  struct Case {
    const char* name;
    LONG CardContext::*counter;
    std::function<void()> arm;     // the state the countdown acts on
    std::function<bool()> acted;
  };
  // arm takes these counts after its own indication, and acted asks for exactly one more. What arm
  // indicates is therefore not mistaken for the countdown's work, and a second action would be
  // noticed.
  size_t disconnects = 0, connects = 0;
  const Case cases[] = {
      {"link-loss hold-off", &CardContext::LinkLossHoldOff,
       [&] {
         IndicateMediaState(adapter(), MEDIA_CONNECT_IF_DISCONNECTED);
         c->DisconnectIndicated = FALSE;  // as a link coming up leaves it
         disconnects = protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT);
       },
       [&] { return protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT) == disconnects + 1 && c->DisconnectIndicated; }},
      {"delayed connect", &CardContext::DelayedConnect,
       [&] {
         IndicateMediaState(adapter(), MEDIA_DISCONNECT);
         c->DisconnectIndicated = TRUE;
         connects = protocol_->count(NDIS_STATUS_MEDIA_CONNECT);
       },
       [&] { return protocol_->count(NDIS_STATUS_MEDIA_CONNECT) == connects + 1 && !c->DisconnectIndicated; }},
      {"resume", &CardContext::ResumeCountdown,
       [&] {
         resumed = 0;
         resumedWith = NDIS_STATUS_PENDING;
         c->ResumeCompletion = [](void*, NDIS_STATUS s) {
           resumedWith = s;
           ++resumed;
         };
       },
       [&] { return resumed == 1 && resumedWith == NDIS_STATUS_SUCCESS; }},
  };
  for (const Case& k : cases) {
    for (LONG seconds : {0, 3}) {
      SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(seconds));
      k.arm();
      // The countdown is shared with the card tick, so it is written under TickLock.
      NdisAcquireSpinLock(&c->TickLock);
      c->*k.counter = seconds;
      NdisReleaseSpinLock(&c->TickLock);
      // Every second of the device clock holds exactly one tick, whatever its phase.
      for (LONG tick = 0; tick < seconds; ++tick) {
        plat::ndis::AdvanceClock(1000);
        EXPECT_FALSE(k.acted()) << "tick " << tick + 1;
        EXPECT_EQ(c->*k.counter, seconds - tick - 1);
      }
      plat::ndis::AdvanceClock(1000);
      EXPECT_TRUE(k.acted());
      EXPECT_EQ(c->*k.counter, kCountdownDisarmed);
      // A disarmed countdown must not act again. acted compares exact counts, so a repeat in this
      // extra second would turn it false.
      plat::ndis::AdvanceClock(1000);
      EXPECT_TRUE(k.acted()) << "acts once";
    }
  }

  // A step parked for the countdown when the card stops is failed by the stop.
  resumed = 0;
  NdisAcquireSpinLock(&c->TickLock);
  // The clock is not moved again, so the 30 seconds do not run out and the stop is what runs the
  // completion. Countdown and completion are set under one hold of the lock, so that a tick
  // holding it cannot find one without the other.
  c->ResumeCountdown = 30;
  c->ResumeCompletion = [](void*, NDIS_STATUS s) {
    resumedWith = s;
    ++resumed;
  };
  NdisReleaseSpinLock(&c->TickLock);
  EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(resumedWith, NDIS_STATUS_FAILURE);
}

TEST_F(Lifecycle, MissedStatisticsReportsAreCountedOnceConfigured) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  plat::ndis::AdvanceClock(1000);
  EXPECT_NE(card()->LastStatisticsReport, 0u);
  EXPECT_EQ(card()->MissedReports, 0u);
  plat::ndis::AdvanceClock(6000);
  EXPECT_GE(card()->MissedReports, 1u);
}

// ---- Halt waits for what still runs ---------------------------------------------------------

TEST_F(Lifecycle, TimerReleaseWaitsForTheRunningCallback) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  struct Probe {
    std::atomic<bool> entered{false}, releaseCalled{false}, finished{false};
  } probe;
  RadioTimer timer;
  RadioTimerInitialize(
      &timer, adapter()->AdapterHandle,
      [](PVOID c) {
        auto* p = static_cast<Probe*>(c);
        // The callback stays inside until the release has been asked for, then yields 2000 times
        // more before it sets finished. A release that did not wait would very likely return
        // within that stretch and be caught.
        p->entered = true;
        // Still running well after the release has been asked for.
        while (!p->releaseCalled) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) std::this_thread::yield();
        p->finished = true;
      },
      &probe);
  RadioTimerArm(&timer, 10);
  // The clock moves on a thread of its own because the callback may hold up AdvanceClock until
  // releaseCalled is set, and this thread has to go on and start the releaser that sets it.
  std::thread clock([] { plat::ndis::AdvanceClock(10); });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return probe.entered.load(); }, 5000));
  EXPECT_FALSE(RadioTimerArmed(&timer));  // one-shot: disarmed as it fires
  bool finishedAtReturn = false;
  std::thread releaser([&] {
    // The flag has to be set before the release: the other way round, the release would wait for
    // the callback and the callback for the flag, and neither would end.
    probe.releaseCalled = true;
    RadioTimerRelease(&timer);
    finishedAtReturn = probe.finished;
  });
  releaser.join();
  clock.join();
  EXPECT_TRUE(finishedAtReturn);
}

TEST_F(Lifecycle, HaltWaitsForARunningSequenceOfTheRequestPool) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  card_->FaultNextReply(plat::card::ReplyFault::Drop, DOT11_OID_VERSION_TEXT);
  struct Probe {
    std::atomic<int> completions{0};
    std::atomic<NDIS_STATUS> status{0};
    std::atomic<ULONG> cardTag{0};
  };
  // A local class cannot use the function's automatic variables, so the probe is static. It is
  // cleared by hand because a repeated run of the test in the same process finds the old values.
  static Probe probe;
  probe.completions = 0;
  probe.status = 0;
  probe.cardTag = 0;
  CardContext* c = card();
  // A two-step sequence waits for a reply that never comes.
  struct Seq {
    static void run(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
      (void)reply;
      CardSequenceEnter(seq, run);
      // The 2 is the number of steps. Step 0 asks for the version text, whose reply is set to be
      // dropped, so the sequence is still waiting there when the removal begins.
      while (CardSequenceNext(seq, &status, 2)) {
        if (seq->Step == 0)
          status = CardSequenceRequest(seq, kCardGet, DOT11_OID_VERSION_TEXT, nullptr, 19);
        else
          status = CardSequenceRequest(seq, kCardGet, DOT11_OID_MAC_ADDRESS, nullptr, 6);
      }
      CardSequenceLeave(seq);
    }
    static void done(void* context, NDIS_STATUS status) {
      auto* card = static_cast<CardContext*>(context);
      // The context is the card itself. Were the halt to free it before the sequence had ended,
      // this read would touch freed memory; the tag is compared with kTagCard at the end.
      probe.cardTag = card->Tag;  // the card is still there
      probe.status = status;
      ++probe.completions;
    }
  };
  ASSERT_EQ(CardSequenceStart(&c->Requests, Seq::run, Seq::done, c), NDIS_STATUS_PENDING);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return card_->counters().requests >= 1; }, 5000));
  EXPECT_EQ(CardSequencesRunning(c), 1u);
  EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  // Read without any wait, the count of 1 shows that the completion had run, and had run once, by
  // the time the removal returned.
  EXPECT_EQ(probe.completions, 1);
  EXPECT_EQ(probe.status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(probe.cardTag, kTagCard);
  expectNothingLeft();
}

}  // namespace
}  // namespace frametest
