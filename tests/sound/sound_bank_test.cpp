/*
 * Runs the sound bank against a recording device that writes each call as a line of text, then
 * compares the whole log and the table entries with exact expectations. The fixture holds one
 * device and one bank; Init() has to come before Create(), and it empties the log so that a test
 * sees only its own calls. Buffers are numbered from #1 and events from 101 on each device, so the
 * table-driven tests build a new device and bank for every case. Failures are armed by call name
 * just before the operation under test. The last two tests check the recording device and the
 * error classes themselves.
 */
#include "sound/sound_bank.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound/sound_errors.h"
#include "tests/support/recording_device.h"

namespace {

using namespace sound;
using test_support::RecordingDevice;
using Log = std::vector<std::string>;

// Thrown by the tests' start-up reporters to leave InitSound, which would otherwise end the
// process once the reporter returned.
struct StartupFailed {
    std::string message;
};

// Gives CreateSound a non-null callback target, because the device refuses a notification without
// one.
class NullTarget : public DirectXEvent {
  public:
    DeviceResult DXCallback(int32_t) override { return {}; }
};

const SoundIndex kFirstThreeIds[] = {0, 1, 2};
// The format part of every expected creation line. If the bank asks for another format, all
// expectations built from it fail together.
const char* const kFormat = "format=1/2/22050/88200/4/16/0";

// Builds the log line of a buffer made from a file. FileBuffer("Tada.wav", "0x80", 1) starts with
// CreateSoundBufferFromFile(/prog/data/Tada.wav,flags=0x80, and ends with -> #1. The bank is given
// only "/prog" and adds the data directory itself.
std::string FileBuffer(const std::string& name, const std::string& flags, int number) {
    return "CreateSoundBufferFromFile(/prog/data/" + name + ",flags=" + flags + "," + kFormat +
           ") -> #" + std::to_string(number);
}

// The field order matters: it follows the parameters of CreateSound, some cases fill all five by
// position, and designated initializers must keep the order of declaration.
struct Capabilities {
    Boolean autoDelete = False, frequency = False, pan = False, volume = False, looping = False;
};

// Fixture whose bank is constructed but not started, so that tests can also observe the state
// before InitSound.
class SoundBankTest : public ::testing::Test {
  protected:
    SoundBankTest()
        : bank(device.Factory(), "/prog", [this](const std::string& message) {
              ++startupReports;
              throw StartupFailed{message};
          }) {}

    // Drops the two start-up calls from the log, so expected logs begin with what the test does.
    void Init() {
        bank.InitSound(77);
        device.ClearLog();
    }

    // Always asks for a file source. The defaults give a sound without any capability, which makes
    // a buffer but no event.
    SoundIndex Create(Capabilities c = {}, const std::string& name = "Tada.wav") {
        return bank.CreateSound(name, True, False, c.autoDelete, c.frequency, c.pan, c.volume,
                                c.looping, &target);
    }

    // at() turns a bad id into an exception instead of an invalid read. Do not hold the reference
    // across a Create() that grows the table, since a vector may move its entries.
    const SoundEntry& Entry(SoundIndex id) { return bank.Sounds().at(static_cast<size_t>(id)); }

    // The device has to stay above the bank: the bank's constructor takes its factory, and members
    // are destroyed in reverse order, so the bank releases its buffers while the device still
    // exists.
    RecordingDevice device;
    NullTarget target;
    int startupReports = 0;
    SoundBank bank;
};

// ---- Start-up -------------------------------------------------------------------------------

TEST_F(SoundBankTest, InitSoundOpensDefaultDeviceAtPriorityAndCreatesOneFreeEntry) {
    bank.InitSound(77);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. Comparing the whole log also proves that no other call was made.
    EXPECT_EQ(device.Log(), (Log{"DirectSoundCreate()", "SetCooperativeLevel(77,2)"}));
    EXPECT_EQ(device.RootObjectsCreated(), 1);
    // ASSERT, because the checks below read entry 0 and would throw on an empty table.
    ASSERT_EQ(bank.Sounds().size(), 1u);
    EXPECT_EQ(Entry(0).IsFree, True);
    EXPECT_EQ(Entry(0).Status, "empty");
    EXPECT_EQ(Entry(0).EventId, 0);
    EXPECT_FALSE(Entry(0).Buffer);
}

TEST_F(SoundBankTest, StartupFailureIsReportedOnceAndNoTableIsCreated) {
    // Fails each of the two start-up calls in turn, on a separate device and bank, and expects the
    // same single report for both.
    for (const char* failing : {"DirectSoundCreate", "SetCooperativeLevel"}) {
        SCOPED_TRACE(failing);
        RecordingDevice failingDevice;
        int reports = 0;
        std::string reported;
        SoundBank failingBank(failingDevice.Factory(), "/prog", [&](const std::string& message) {
            ++reports;
            reported = message;
            throw StartupFailed{message};
        });
        failingDevice.FailNext(failing, DEVICE_NO_DEVICE);
        EXPECT_THROW(failingBank.InitSound(1), StartupFailed);
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(reported, "Unable to initialize DirectSound.");
        EXPECT_FALSE(failingBank.HasTable());
    }
}

TEST_F(SoundBankTest, StartupFailsWhenNoRootObjectCanBeMade) {
    int reports = 0;
    // A factory that returns an empty pointer has to take the same reporting path as a failed
    // device call.
    SoundBank noSystem([] { return std::shared_ptr<DirectX7>(); }, "/prog",
                       [&](const std::string& message) {
                           ++reports;
                           throw StartupFailed{message};
                       });
    EXPECT_THROW(noSystem.InitSound(1), StartupFailed);
    EXPECT_EQ(reports, 1);
}

// EXPECT_EXIT runs the block in a child process, because the default reporter would otherwise end
// the test program itself. The message is matched as a regular expression against the child's
// stderr.
TEST_F(SoundBankTest, DefaultStartupReporterPrintsTheMessageAndExitsWithFailure) {
    EXPECT_EXIT(
        {
            RecordingDevice failingDevice;
            failingDevice.FailNext("DirectSoundCreate", DEVICE_NO_DEVICE);
            SoundBank defaultBank(failingDevice.Factory(), "/prog");
            defaultBank.InitSound(1);
        },
        ::testing::ExitedWithCode(1), "Unable to initialize DirectSound\\.");
}

// The reporter here returns, yet InitSound must still end the process. If it returned, the block
// would run to its end and the check would fail. The predicate accepts only a normal exit with a
// non-zero status, not death by a signal.
TEST_F(SoundBankTest, StartupEndsTheProgramEvenWhenTheReporterReturns) {
    EXPECT_EXIT(
        {
            RecordingDevice failingDevice;
            failingDevice.FailNext("SetCooperativeLevel", DEVICE_NO_DEVICE);
            SoundBank returningBank(failingDevice.Factory(), "/prog",
                                    [](const std::string& message) {
                                        std::fprintf(stderr, "reported: %s\n", message.c_str());
                                    });
            returningBank.InitSound(1);
            std::fprintf(stderr, "InitSound returned\n");
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
        "reported: Unable to initialize DirectSound\\.");
}

TEST_F(SoundBankTest, ASecondInitSoundReplacesTheTableAndKeepsTheRootObject) {
    Init();
    Create({.autoDelete = True});
    Create({.volume = True});
    device.ClearLog();
    bank.InitSound(78);
    EXPECT_EQ(device.RootObjectsCreated(), 1);
    // The device is opened again before the old buffers are released, and they go in entry order.
    // The root object is reused, so its count stays at one.
    EXPECT_EQ(device.Log(), (Log{"DirectSoundCreate()", "SetCooperativeLevel(78,2)", "#1.Released",
                                 "#2.Released"}));
    ASSERT_EQ(bank.Sounds().size(), 1u);
    EXPECT_EQ(Entry(0).IsFree, True);
    EXPECT_EQ(Entry(0).Status, "empty");
    EXPECT_FALSE(Entry(0).Buffer);
    // Id 0 shows that creation starts again in the new table; the old one had both of its entries
    // in use.
    EXPECT_EQ(Create(), 0);
}

// ---- Creation -------------------------------------------------------------------------------

struct CreationCase {
    // One set of capabilities with the complete log it must produce and the handle its entry must
    // store, 0 when no event is made.
    const char* name;
    Capabilities capabilities;
    Log calls;
    int32_t eventId;
};

TEST_F(SoundBankTest, CreateSoundBuildsFlagsFromExactlyTrueFieldsAndArmsNotification) {
    // Each capability adds its own bit: 0x20 for frequency, 0x40 for pan, 0x80 for volume and
    // 0x100 for autoDelete. Together they make 0x1e0. Looping adds none because it is an argument
    // of Play, and only autoDelete leads to an event and a notification.
    const CreationCase cases[] = {
        {"nothing", {}, {FileBuffer("Tada.wav", "0x0", 1)}, 0},
        {"volume", {.volume = True}, {FileBuffer("Tada.wav", "0x80", 1)}, 0},
        {"pan", {.pan = True}, {FileBuffer("Tada.wav", "0x40", 1)}, 0},
        {"frequency", {.frequency = True}, {FileBuffer("Tada.wav", "0x20", 1)}, 0},
        {"loop adds no bit", {.looping = True}, {FileBuffer("Tada.wav", "0x0", 1)}, 0},
        {"delete",
         {.autoDelete = True},
         {FileBuffer("Tada.wav", "0x100", 1), "CreateEvent -> 101",
          "#1.SetNotificationPositions(1,-1,101)"},
         101},
        {"everything",
         {True, True, True, True, True},
         {FileBuffer("Tada.wav", "0x1e0", 1), "CreateEvent -> 101",
          "#1.SetNotificationPositions(1,-1,101)"},
         101},
        // Only exactly -1 sets a bit; 1 is stored but asks for nothing.
        {"non-canonical true", {1, 1, 1, 1, 1}, {FileBuffer("Tada.wav", "0x0", 1)}, 0},
    };
    for (const CreationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device restarts the numbering, so every case can expect #1 and 101.
        RecordingDevice fresh;
        SoundBank freshBank(fresh.Factory(), "/prog");
        freshBank.InitSound(1);
        fresh.ClearLog();
        const Capabilities& k = c.capabilities;
        EXPECT_EQ(freshBank.CreateSound("Tada.wav", True, False, k.autoDelete, k.frequency, k.pan,
                                        k.volume, k.looping, &target),
                  0);
        EXPECT_EQ(fresh.Log(), c.calls);
        const SoundEntry& e = freshBank.Sounds()[0];
        EXPECT_EQ(e.EventId, c.eventId);
        EXPECT_EQ(e.Status, "stopped");
        EXPECT_EQ(e.IsFree, False);
        EXPECT_EQ(e.FileName, "Tada.wav");
        // The flags are stored exactly as passed, so a 1 stays 1 even though it set no bit.
        EXPECT_EQ(e.AutoDelete, k.autoDelete);
        EXPECT_EQ(e.FrequencyControl, k.frequency);
        EXPECT_EQ(e.PanControl, k.pan);
        EXPECT_EQ(e.VolumeControl, k.volume);
        EXPECT_EQ(e.Looping, k.looping);
        EXPECT_TRUE(e.Buffer);
        EXPECT_EQ(freshBank.Sounds().size(), 1u);
    }
}

TEST_F(SoundBankTest, CreateSoundTakesTheFileOnlyWhenFromFileIsExactlyTrue) {
    // A resource is named without the /prog/data/ prefix that file names get.
    const std::string resource =
        std::string("CreateSoundBufferFromResource(,Tada.wav,flags=0x0,") + kFormat + ") -> #1";
    struct SourceCase {
        Boolean fromFile, fromResource;
        std::string call;
    };
    // A FromFile of -1 wins over FromResource. The values 1 and -2 are non-zero but do not count
    // as true, so those cases fall through to the resource.
    const SourceCase cases[] = {
        {True, True, FileBuffer("Tada.wav", "0x0", 1)},
        {True, False, FileBuffer("Tada.wav", "0x0", 1)},
        {True, 1, FileBuffer("Tada.wav", "0x0", 1)},
        {False, True, resource},
        {1, True, resource},
        {-2, True, resource},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "FromFile " << c.fromFile << ", FromResource " << c.fromResource);
        RecordingDevice fresh;
        SoundBank freshBank(fresh.Factory(), "/prog");
        freshBank.InitSound(1);
        fresh.ClearLog();
        freshBank.CreateSound("Tada.wav", c.fromFile, c.fromResource, False, False, False, False,
                              False, &target);
        EXPECT_EQ(fresh.Log(), (Log{c.call}));
        EXPECT_EQ(freshBank.Sounds()[0].FromFile, c.fromFile);
        EXPECT_EQ(freshBank.Sounds()[0].FromResource, c.fromResource);
    }
}

TEST_F(SoundBankTest, CreateSoundRefusesARequestWithoutSourceBeforeAnythingChanges) {
    Init();
    try {
        // FromFile is False and FromResource is 1, which is not exactly True, so neither source
        // applies. The empty log and the free entry below show that the refusal comes before an
        // entry is claimed.
        bank.CreateSound("Tada.wav", False, 1, True, False, False, False, False, &target);
        // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the code inside the error is checked as well.
        FAIL() << "no error";
    } catch (const PlatformFailureError& error) {
        EXPECT_EQ(error.Code(), DEVICE_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(Entry(0).IsFree, True);
}

TEST_F(SoundBankTest, FailedBufferCreationLeavesTheEntryInUseWithoutBuffer) {
    Init();
    device.FailNext("CreateSoundBufferFromFile", DEVICE_FILE_NOT_FOUND);
    try {
        Create({.autoDelete = True});
        FAIL() << "no error";
    } catch (const PlatformFailureError& error) {
        EXPECT_EQ(error.Code(), DEVICE_FILE_NOT_FOUND);
        EXPECT_NE(std::string(error.what()).find("file not found"), std::string::npos);
    }
    // The entry is claimed and filled in before the device is asked for a buffer, so the failure
    // leaves it occupied. That is why the next creation gets id 1 and not 0.
    EXPECT_EQ(Entry(0).IsFree, False);
    EXPECT_EQ(Entry(0).Status, "stopped");
    EXPECT_FALSE(Entry(0).Buffer);
    EXPECT_EQ(Create(), 1);

    // No call reaches the missing buffer; deleting the entry frees it.
    device.ClearLog();
    bank.PlaySound(0);
    bank.StopSound(0);
    bank.SetSoundVolume(0, -10);
    EXPECT_EQ(bank.GetSoundFrequency(0), 0);
    bank.DeleteSound(0);
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(Entry(0).IsFree, True);
}

TEST_F(SoundBankTest, FailedEventStepsKeepWhatWasDone) {
    Init();
    device.FailNext("CreateEvent", DEVICE_OUT_OF_MEMORY);
    EXPECT_THROW(Create({.autoDelete = True}), PlatformFailureError);
    // The buffer is made before the event, so it survives the failed CreateEvent while the handle
    // stays 0.
    EXPECT_TRUE(Entry(0).Buffer);
    EXPECT_EQ(Entry(0).EventId, 0);

    // Entry 0 is still in use, so this attempt lands in entry 1. Its handle is stored before the
    // notification is set and therefore remains after the failure.
    device.FailNext("SetNotificationPositions", DEVICE_BUFFER_NOT_STOPPED);
    EXPECT_THROW(Create({.autoDelete = True}), PlatformFailureError);
    EXPECT_EQ(Entry(1).EventId, 101);  // the failed CreateEvent handed out nothing

    // A target that cannot receive the callback is refused by the device.
    EXPECT_THROW(
        bank.CreateSound("Tada.wav", True, False, True, False, False, False, False, nullptr),
        PlatformFailureError);
}

TEST_F(SoundBankTest, RootObjectIsCreatedOnFirstUseOnly) {
    Init();
    // An autoDelete sound makes both its creation and its deletion work with an event. The root
    // object made at start-up has to serve these steps too.
    Create({.autoDelete = True});
    bank.DeleteSound(0);
    EXPECT_EQ(device.RootObjectsCreated(), 1);
}

// ---- Allocation rule ------------------------------------------------------------------------

TEST_F(SoundBankTest, CreationTakesTheLowestFreeEntryAndGrowsOnlyWhenNoneIsFree) {
    Init();
    EXPECT_EQ(Create(), 0);
    EXPECT_EQ(bank.Sounds().size(), 1u);
    EXPECT_EQ(Create(), 1);
    EXPECT_EQ(Create(), 2);
    bank.DeleteSound(1);
    EXPECT_EQ(Create(), 1);
    EXPECT_EQ(bank.Sounds().size(), 3u);
    // Entry 2 is freed before entry 0, yet 0 is handed out first: the lowest index decides, not
    // the order of deletion.
    bank.DeleteSound(2);
    bank.DeleteSound(0);
    EXPECT_EQ(Create(), 0);
    EXPECT_EQ(Create(), 2);
    EXPECT_EQ(bank.Sounds().size(), 3u);
}

TEST_F(SoundBankTest, GrowthLeavesExistingEntriesUntouched) {
    Init();
    Create({.autoDelete = True, .volume = True, .looping = True});
    bank.PlaySound(0);
    // Copies the buffer reference instead of referring to the entry, so the comparison still holds
    // if growth moves the entries in memory.
    const BufferRef before = Entry(0).Buffer;
    Create();
    EXPECT_EQ(Entry(0).Buffer, before);
    EXPECT_EQ(Entry(0).Status, "playing");
    EXPECT_EQ(Entry(0).EventId, 101);
    EXPECT_EQ(Entry(0).VolumeControl, True);
    EXPECT_EQ(Entry(0).Looping, True);
}

TEST_F(SoundBankTest, FullTableOverflowsWithoutChangingAnything) {
    Init();
    // Ids run from 0 to 32767, the largest value of a signed 16-bit number, so the full table has
    // 32768 entries.
    for (int i = 0; i < kMaxSoundEntries; ++i) {
        ASSERT_EQ(Create(), i);
    }
    device.ClearLog();
    EXPECT_THROW(Create(), OverflowError);
    EXPECT_EQ(bank.Sounds().size(), static_cast<size_t>(kMaxSoundEntries));
    EXPECT_TRUE(device.Log().empty());

    // The 16-bit result of a failed lookup and the loop of DeleteAllSounds overflow too.
    EXPECT_THROW(bank.LookupSoundByEvent(5), OverflowError);
    // These entries have no event, so handle 0 matches entry 0 and the lookup returns before it
    // needs the entry count, 32768, which does not fit the result.
    EXPECT_EQ(bank.LookupSoundByEvent(0), 0);
    // The overflow comes only when the loop counter steps past 32767. By then every entry has been
    // freed, as the next two checks show.
    EXPECT_THROW(bank.DeleteAllSounds(), OverflowError);
    EXPECT_EQ(bank.Sounds().back().IsFree, True);
    EXPECT_EQ(device.LiveBuffers(), 0);
    // The highest id is still a valid subscript, and deleting its free entry raises nothing.
    bank.DeleteSound(32767);
}

// ---- Deletion and lookup --------------------------------------------------------------------

TEST_F(SoundBankTest, DeleteSoundDestroysTheEventBeforeReleasingTheBufferAndFreesTheEntry) {
    Init();
    Create({True, True, True, True, True});
    device.ClearLog();
    bank.DeleteSound(0);
    // The event has to go first. If DestroyEvent fails, the entry can then still keep its buffer
    // and its handle.
    EXPECT_EQ(device.Log(), (Log{"DestroyEvent(101)", "#1.Released"}));
    const SoundEntry& e = Entry(0);
    EXPECT_EQ(e.IsFree, True);
    EXPECT_EQ(e.Status, "empty");
    EXPECT_EQ(e.EventId, 0);
    EXPECT_EQ(e.FileName, "");
    // The combined value is 0 only if every one of the seven flags is 0.
    EXPECT_EQ(e.AutoDelete | e.FrequencyControl | e.PanControl | e.VolumeControl | e.Looping |
                  e.FromFile | e.FromResource,
              0);
    // The handle is gone, so the lookup returns the number of entries, which is 1.
    EXPECT_EQ(bank.LookupSoundByEvent(101), 1);

    device.ClearLog();
    // Deleting a free entry is allowed: it makes no device call and leaves the entry free.
    bank.DeleteSound(0);
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(Entry(0).IsFree, True);
}

TEST_F(SoundBankTest, FailedDestroyEventLeavesTheEntryInUse) {
    Init();
    Create({.autoDelete = True});
    device.FailNext("DestroyEvent", DEVICE_UNKNOWN_EVENT);
    EXPECT_THROW(bank.DeleteSound(0), PlatformFailureError);
    // Nothing in the entry is cleared before DestroyEvent succeeds, so the deletion can be tried
    // again with the same handle.
    EXPECT_EQ(Entry(0).IsFree, False);
    EXPECT_TRUE(Entry(0).Buffer);
    EXPECT_EQ(Entry(0).EventId, 101);
    EXPECT_EQ(Entry(0).AutoDelete, True);
}

TEST_F(SoundBankTest, DeleteAllSoundsFreesEveryEntryAndStopsAtTheFirstFailure) {
    Init();
    Create({.autoDelete = True});
    Create();
    Create({.autoDelete = True});
    Create({.autoDelete = True});
    device.ClearLog();
    // Entry 1 has no event, so the second DestroyEvent belongs to entry 2. Entries 0 and 1 are
    // free by then, entry 2 stays whole, and entry 3 is not reached.
    device.FailNth("DestroyEvent", 2, DEVICE_UNKNOWN_EVENT);
    EXPECT_THROW(bank.DeleteAllSounds(), PlatformFailureError);
    EXPECT_EQ(Entry(0).IsFree, True);
    EXPECT_EQ(Entry(1).IsFree, True);
    EXPECT_EQ(Entry(2).IsFree, False);
    EXPECT_EQ(Entry(3).IsFree, False);

    device.ClearLog();
    // The second run finishes the work. Entries 0 and 1 are already free and cause no calls, so
    // the log starts with event 102 and buffer #3 of entry 2.
    bank.DeleteAllSounds();
    EXPECT_EQ(device.Log(),
              (Log{"DestroyEvent(102)", "#3.Released", "DestroyEvent(103)", "#4.Released"}));
    EXPECT_EQ(bank.Sounds().size(), 4u);
    for (const SoundEntry& e : bank.Sounds()) {
        EXPECT_EQ(e.Status, "empty");
        EXPECT_EQ(e.IsFree, True);
    }
    EXPECT_EQ(Create(), 0);
}

TEST_F(SoundBankTest, LookupFindsTheLowestMatchOrReturnsTheNumberOfEntries) {
    Init();
    EXPECT_EQ(bank.LookupSoundByEvent(0), 0);
    // The table holds one entry, so 1 means not found. Callers have to compare the result with the
    // table size, because no exception is raised.
    EXPECT_EQ(bank.LookupSoundByEvent(101), 1);
    Create({.autoDelete = True});  // 0: event 101
    Create();                      // 1: no event
    Create({.autoDelete = True});  // 2: event 102
    EXPECT_EQ(bank.LookupSoundByEvent(102), 2);
    EXPECT_EQ(bank.LookupSoundByEvent(101), 0);
    // Handle 0 matches any entry without an event, here entry 1, which is in use.
    EXPECT_EQ(bank.LookupSoundByEvent(0), 1);
    EXPECT_EQ(bank.LookupSoundByEvent(999), 3);
    bank.DeleteSound(0);
    // Freeing entry 0 reset its handle to 0, which makes it the lowest match again.
    EXPECT_EQ(bank.LookupSoundByEvent(0), 0);
}

// ---- Subscript check ------------------------------------------------------------------------

TEST_F(SoundBankTest, IdsOutsideTheTableAndEveryOperationBeforeInitRaiseSubscriptError) {
    // Every operation that takes an id, with harmless values for its other arguments, so that only
    // the id can cause the error.
    const std::vector<std::pair<const char*, std::function<void(SoundBank&, SoundIndex)>>> ops = {
        {"DeleteSound", [](SoundBank& b, SoundIndex id) { b.DeleteSound(id); }},
        {"PlaySound", [](SoundBank& b, SoundIndex id) { b.PlaySound(id); }},
        {"StopSound", [](SoundBank& b, SoundIndex id) { b.StopSound(id); }},
        {"PauseSound", [](SoundBank& b, SoundIndex id) { b.PauseSound(id); }},
        {"SetSoundVolume", [](SoundBank& b, SoundIndex id) { b.SetSoundVolume(id, 0); }},
        {"SetSoundPan", [](SoundBank& b, SoundIndex id) { b.SetSoundPan(id, 0); }},
        {"SetSoundFrequency", [](SoundBank& b, SoundIndex id) { b.SetSoundFrequency(id, 100); }},
        {"GetSoundFrequency", [](SoundBank& b, SoundIndex id) { b.GetSoundFrequency(id); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        // Before InitSound there is no table, so even id 0 is out of range.
        EXPECT_THROW(op(bank, 0), SubscriptOutOfRangeError);
    }
    EXPECT_THROW(Create(), SubscriptOutOfRangeError);
    EXPECT_THROW(bank.DeleteAllSounds(), SubscriptOutOfRangeError);
    EXPECT_THROW(bank.LookupSoundByEvent(1), SubscriptOutOfRangeError);

    Init();
    // All capabilities are on, so an operation that skipped the subscript check and touched this
    // sound would show up in the log or the status.
    Create({True, True, True, True, True});
    device.ClearLog();
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        EXPECT_THROW(op(bank, -1), SubscriptOutOfRangeError);
        // With one entry in the table, 1 is the first id past its end.
        EXPECT_THROW(op(bank, 1), SubscriptOutOfRangeError);
        EXPECT_THROW(op(bank, 32767), SubscriptOutOfRangeError);
    }
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(Entry(0).Status, "stopped");
}

// ---- Playback -------------------------------------------------------------------------------

struct PlaybackCase {
    const char* name;
    Boolean looping;
    std::vector<const char*> before;  // operations run first, calls not checked
    const char* operation;
    Log calls;
    const char* status;
};

TEST_F(SoundBankTest, PlaybackOperationsMakeExactlyTheirCallsInEachStatus) {
    // Play rewinds unless the sound is paused, then calls Play(0) for Looping 0 or Play(1) for
    // Looping -1. Stop always calls Stop and then rewinds, while pause calls Stop alone and so
    // keeps the position for a later resume.
    const PlaybackCase cases[] = {
        {"play new", False, {}, "play", {"#1.SetCurrentPosition(0)", "#1.Play(0)"}, "playing"},
        {"play new looping",
         True,
         {},
         "play",
         {"#1.SetCurrentPosition(0)", "#1.Play(1)"},
         "playing"},
        {"play while playing",
         False,
         {"play"},
         "play",
         {"#1.SetCurrentPosition(0)", "#1.Play(0)"},
         "playing"},
        {"play after stop",
         False,
         {"play", "stop"},
         "play",
         {"#1.SetCurrentPosition(0)", "#1.Play(0)"},
         "playing"},
        {"play after pause resumes", False, {"play", "pause"}, "play", {"#1.Play(0)"}, "playing"},
        {"resume keeps looping", True, {"play", "pause"}, "play", {"#1.Play(1)"}, "playing"},
        {"play after pause of new", False, {"pause"}, "play", {"#1.Play(0)"}, "playing"},
        {"stop", False, {"play"}, "stop", {"#1.Stop()", "#1.SetCurrentPosition(0)"}, "stopped"},
        {"stop paused",
         False,
         {"play", "pause"},
         "stop",
         {"#1.Stop()", "#1.SetCurrentPosition(0)"},
         "stopped"},
        {"pause", False, {"play"}, "pause", {"#1.Stop()"}, "paused"},
        {"pause twice", False, {"play", "pause"}, "pause", {"#1.Stop()"}, "paused"},
        {"pause new", False, {}, "pause", {"#1.Stop()"}, "paused"},
        // Neither 0 nor -1: both play tests fail, so nothing plays, yet the status is written.
        {"play with Looping 1", 1, {}, "play", {"#1.SetCurrentPosition(0)"}, "playing"},
        {"play with Looping -2", -2, {}, "play", {"#1.SetCurrentPosition(0)"}, "playing"},
    };
    for (const PlaybackCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDevice fresh;
        SoundBank freshBank(fresh.Factory(), "/prog");
        freshBank.InitSound(1);
        freshBank.CreateSound("Tada.wav", True, False, False, False, False, False, c.looping,
                              &target);
        auto run = [&](const std::string& op) {
            if (op == "play")
                freshBank.PlaySound(0);
            if (op == "stop")
                freshBank.StopSound(0);
            if (op == "pause")
                freshBank.PauseSound(0);
        };
        for (const char* op : c.before)
            run(op);
        // Removes the creation and the preparing operations from the log, leaving only the calls
        // of the operation under test.
        fresh.ClearLog();
        run(c.operation);
        EXPECT_EQ(fresh.Log(), c.calls);
        EXPECT_EQ(freshBank.Sounds()[0].Status, c.status);
    }
}

TEST_F(SoundBankTest, SettersNeedTheirCapabilityAndPassValuesUnchanged) {
    Init();
    Create();                                                  // 0: no capability
    Create({.frequency = True, .pan = True, .volume = True});  // 1: all three
    // Creation sets a flag bit only for exactly -1, but the setters accept any non-zero field.
    // This entry therefore gets all three calls although its buffer was created with flags 0x0.
    Create({.frequency = 1, .pan = 5, .volume = 7});           // 2: non-zero counts
    device.ClearLog();
    for (SoundIndex id : kFirstThreeIds) {
        bank.SetSoundVolume(id, -10000);
        // 12345 lies outside DirectSound's pan range of -10000 to 10000, which shows that the bank
        // passes values on without clamping them.
        bank.SetSoundPan(id, 12345);
        bank.SetSoundFrequency(id, 7);
    }
    // Buffer numbers start at 1 and ids at 0, so #2 belongs to entry 1. Entry 0 has no capability
    // and is missing from the log.
    EXPECT_EQ(device.Log(),
              (Log{"#2.SetVolume(-10000)", "#2.SetPan(12345)", "#2.SetFrequency(7)",
                   "#3.SetVolume(-10000)", "#3.SetPan(12345)", "#3.SetFrequency(7)"}));
    device.ClearLog();
    EXPECT_EQ(bank.GetSoundFrequency(0), 0);
    // The device returns the frequency last set, so 7 proves that the value comes from the buffer.
    // Entry 0 above gives 0 without a device call.
    EXPECT_EQ(bank.GetSoundFrequency(1), 7);
    EXPECT_EQ(bank.GetSoundFrequency(2), 7);
    EXPECT_EQ(device.Log(), (Log{"#2.GetFrequency()", "#3.GetFrequency()"}));
    for (SoundIndex id : kFirstThreeIds)
        EXPECT_EQ(Entry(id).Status, "stopped");

    // Paused sounds take the same calls.
    bank.PauseSound(1);
    device.ClearLog();
    bank.SetSoundVolume(1, -5);
    EXPECT_EQ(device.Log(), (Log{"#2.SetVolume(-5)"}));
    EXPECT_EQ(Entry(1).Status, "paused");
}

TEST_F(SoundBankTest, EveryOperationOnAFreeEntryDoesNothing) {
    // Init leaves one free entry, so id 0 passes the subscript check, and it is the missing buffer
    // that stops each operation.
    Init();
    bank.PlaySound(0);
    bank.StopSound(0);
    bank.PauseSound(0);
    bank.SetSoundVolume(0, 0);
    bank.SetSoundPan(0, 0);
    bank.SetSoundFrequency(0, 100);
    EXPECT_EQ(bank.GetSoundFrequency(0), 0);
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(Entry(0).Status, "empty");
}

TEST_F(SoundBankTest, FailedCallsStopTheOperationAndKeepWhatSucceeded) {
    struct FailureCase {
        const char* name;
        std::vector<const char*> before;
        const char* operation;
        const char* failing;
        const char* status;
        Log calls;
    };
    // The status is written last, so any failed call leaves the old one. When the rewind in stop
    // fails, the device has already stopped the buffer but the entry still says "playing".
    const FailureCase cases[] = {
        {"Play fails; rewind stays",
         {},
         "play",
         "Play",
         "stopped",
         {"#1.SetCurrentPosition(0)", "#1.Play(0) -> failed"}},
        {"rewind fails in play",
         {"play"},
         "play",
         "SetCurrentPosition",
         "playing",
         {"#1.SetCurrentPosition(0) -> failed"}},
        {"Stop fails in stop", {"play"}, "stop", "Stop", "playing", {"#1.Stop() -> failed"}},
        {"rewind fails in stop",
         {"play"},
         "stop",
         "SetCurrentPosition",
         "playing",
         {"#1.Stop()", "#1.SetCurrentPosition(0) -> failed"}},
        {"Stop fails in pause", {"play"}, "pause", "Stop", "playing", {"#1.Stop() -> failed"}},
        {"SetVolume fails", {}, "volume", "SetVolume", "stopped", {"#1.SetVolume(-3) -> failed"}},
        {"GetFrequency fails",
         {},
         "frequency",
         "GetFrequency",
         "stopped",
         {"#1.GetFrequency() -> failed"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDevice fresh;
        SoundBank freshBank(fresh.Factory(), "/prog");
        freshBank.InitSound(1);
        // Frequency and volume are on, because without them those two cases would return before
        // reaching the device call that should fail.
        freshBank.CreateSound("Tada.wav", True, False, False, True, False, True, False, &target);
        auto run = [&](const std::string& op) {
            if (op == "play")
                freshBank.PlaySound(0);
            if (op == "stop")
                freshBank.StopSound(0);
            if (op == "pause")
                freshBank.PauseSound(0);
            if (op == "volume")
                freshBank.SetSoundVolume(0, -3);
            if (op == "frequency")
                freshBank.GetSoundFrequency(0);
        };
        for (const char* op : c.before)
            run(op);
        fresh.ClearLog();
        // Has to come after the preparing operations. Armed earlier, a SetCurrentPosition failure
        // would be used up by the first play.
        fresh.FailNext(c.failing, DEVICE_INVALID_ARGUMENT);
        try {
            run(c.operation);
            // ADD_FAILURE does not leave the test, so the log and the status are still compared
            // and show what happened instead.
            ADD_FAILURE() << "no error";
        } catch (const PlatformFailureError& error) {
            EXPECT_EQ(error.Code(), DEVICE_INVALID_ARGUMENT);
        }
        EXPECT_EQ(fresh.Log(), c.calls);
        EXPECT_EQ(freshBank.Sounds()[0].Status, c.status);
    }
}

// The double itself: each armed failure fires on its own call, counted from its arming.
TEST(RecordingDeviceTest, EachArmedFailureFiresOnItsOwnCall) {
    struct ArmCase {
        const char* name;
        // Stop calls made before anything is armed; they must not count towards the armed
        // positions.
        int callsBefore;
        std::vector<std::pair<int, int32_t>> armed;  // (nth next call, code)
        std::vector<int32_t> codes;                  // of the next four Stop calls
    };
    // With two calls made beforehand, position 1 means the third call overall. When the same
    // position is armed twice, the first code is reported and the second is dropped, not moved on
    // to the next call.
    const ArmCase cases[] = {
        {"calls 2 and 3",
         0,
         {{2, DEVICE_FILE_NOT_FOUND}, {3, DEVICE_READ_FAILED}},
         {DEVICE_OK, DEVICE_FILE_NOT_FOUND, DEVICE_READ_FAILED, DEVICE_OK}},
        {"armed in reverse order",
         0,
         {{3, DEVICE_READ_FAILED}, {1, DEVICE_FILE_NOT_FOUND}},
         {DEVICE_FILE_NOT_FOUND, DEVICE_OK, DEVICE_READ_FAILED, DEVICE_OK}},
        {"counted from the arming",
         2,
         {{1, DEVICE_FILE_NOT_FOUND}, {2, DEVICE_READ_FAILED}},
         {DEVICE_FILE_NOT_FOUND, DEVICE_READ_FAILED, DEVICE_OK, DEVICE_OK}},
        {"one call armed twice fails once",
         0,
         {{2, DEVICE_FILE_NOT_FOUND}, {2, DEVICE_READ_FAILED}},
         {DEVICE_OK, DEVICE_FILE_NOT_FOUND, DEVICE_OK, DEVICE_OK}},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDevice fresh;
        std::shared_ptr<DirectSound> ds;
        // Factory() returns a callable, and calling that gives the root object. The bank is left
        // out, so the test depends on the device alone.
        ASSERT_FALSE(fresh.Factory()()->DirectSoundCreate("", ds).Failed());
        BufferRef buffer;
        ASSERT_FALSE(ds->CreateSoundBufferFromFile("/x.wav", {}, {}, buffer).Failed());
        for (int i = 0; i < c.callsBefore; ++i)
            ASSERT_FALSE(buffer->Stop().Failed());
        for (const auto& [nth, code] : c.armed)
            fresh.FailNth("Stop", nth, code);
        std::vector<int32_t> codes;
        // Four calls reach one past the highest armed position, 3, so a failure that fired late
        // would appear in the last code.
        for (int i = 0; i < 4; ++i)
            codes.push_back(buffer->Stop().Code);
        EXPECT_EQ(codes, c.codes);
    }
}

TEST(SoundErrorsTest, MessagesNameTheKindTheCallAndTheCode) {
    const PlatformFailureError platform(DEVICE_FILE_NOT_FOUND, "CreateSoundBufferFromFile",
                                        "/x/data/Tada.wav");
    EXPECT_STREQ(platform.Kind(), "Platform failure");
    EXPECT_EQ(platform.Code(), DEVICE_FILE_NOT_FOUND);
    // The text is built from the kind, the call, the code with its description and finally the
    // detail. DEVICE_FILE_NOT_FOUND has the value 5, which is fixed here as part of the message.
    EXPECT_STREQ(platform.what(),
                 "Platform failure in CreateSoundBufferFromFile (code 5, file not found): "
                 "/x/data/Tada.wav");
    EXPECT_STREQ(SubscriptOutOfRangeError("id 3").Kind(), "Subscript out of range");
    // The simpler errors have no call or code, so their message is just the kind, a colon and the
    // detail.
    EXPECT_STREQ(OverflowError("x").what(), "Overflow: x");
}

}  // namespace
