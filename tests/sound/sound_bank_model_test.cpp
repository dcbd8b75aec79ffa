// Model-based stress of the sound bank: random sequences of every operation (ids inside and
// outside the table, every capability, injected device failures) checked step by step against a
// small independent model of the table's rules. Reproducible: the seed is printed, and
// SOUND_BANK_STRESS_SEED replays one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sound/sound_bank.h"
#include "sound/sound_errors.h"
#include "tests/support/recording_device.h"

namespace {

using namespace sound;
using test_support::RecordingDevice;

// A default-constructed entry stands for a free one, which is the state InitSound and every
// successful deletion leave behind. Assigning ModelEntry{} is therefore the model's whole
// deletion.
struct ModelEntry {
    bool inUse = false;
    bool hasBuffer = false;
    std::string status = "empty";
    // Zero means no event, so a lookup of handle 0 finds the lowest entry without one, free or in
    // use.
    int32_t eventId = 0;
    Boolean autoDelete = 0, frequency = 0, pan = 0, volume = 0, looping = 0;
};

// One value for each exception type that run() catches, plus Ok. No step expects Overflow, so the
// model relies on the table staying below its limit during the run.
enum class Outcome { Ok, Subscript, Overflow, Platform };

class NullTarget : public DirectXEvent {
  public:
    DeviceResult DXCallback(int32_t) override { return {}; }
};

TEST(SoundBankModelTest, RandomOperationsFollowTheModel) {
    const char* replay = std::getenv("SOUND_BANK_STRESS_SEED");
    // The variable is read as a decimal number, and text without leading digits gives seed 0.
    const uint32_t seed =
        replay ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
    std::printf("sound bank stress seed %u (set SOUND_BANK_STRESS_SEED to replay)\n", seed);
    std::mt19937 random(seed);
    // The remainder is 0 to 99, so chance(10) holds for 0 to 9. Taking it by hand keeps the draws
    // independent of the standard library, which std::uniform_int_distribution does not promise.
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    // Gives 0 to n - 1. The argument must be positive, since a remainder by zero is undefined.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };

    // Declared before the bank so that it is destroyed after it and can still record the buffers
    // the bank releases.
    RecordingDevice device;
    NullTarget target;
    SoundBank bank(device.Factory(), "/prog");
    bank.InitSound(1);
    std::vector<ModelEntry> model(1);
    // The device hands out event handles from 101 upwards, and a failed CreateEvent uses none up.
    // The model has to count in the same way.
    int32_t nextEvent = 101;
    // Handles to look up: 0 matches entries without an event, 5 is never issued, and 101 is there
    // before its event exists. Issued handles are added and stay after deletion, so stale ones are
    // tried too.
    std::vector<int32_t> handles = {0, 5, 101};

    constexpr int kSteps = 100000;
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
        const int size = static_cast<int>(model.size());
        // Ids mostly inside the table, sometimes just outside it.
        const int rawId = chance(90) ? pick(size) : (chance(50) ? -1 - pick(3) : size + pick(3));
        const auto id = static_cast<SoundIndex>(rawId);
        const bool inside = rawId >= 0 && rawId < size;
        // Growing the model in the CreateSound case can move its entries, so this pointer must not
        // be used after that.
        ModelEntry* entry = inside ? &model[static_cast<size_t>(rawId)] : nullptr;
        // A guarded operation acts only on an entry in use that holds a buffer.
        const bool acts = entry && entry->inUse && entry->hasBuffer;

        Outcome expected = Outcome::Ok;
        Outcome actual = Outcome::Ok;
        // Turns the exception of a bank call into an outcome. Other exception types pass through
        // and fail the test.
        auto run = [&](auto&& operation) {
            try {
                operation();
            } catch (const SubscriptOutOfRangeError&) {
                actual = Outcome::Subscript;
            } catch (const OverflowError&) {
                actual = Outcome::Overflow;
            } catch (const PlatformFailureError&) {
                actual = Outcome::Platform;
            }
        };
        // Arm a failure only for a call that this step is sure to make. One left armed could fire
        // in a later step, where the model expects success.
        auto failOne = [&](const char* call) { device.FailNext(call, DEVICE_INVALID_ARGUMENT); };

        // Creation has two of the eleven numbers and DeleteSound one, so the table tends to grow
        // between the rare full deletions.
        switch (pick(11)) {
            case 0:
            case 1: {  // CreateSound, the window's way, sometimes failing
                ModelEntry fresh;
                fresh.autoDelete = chance(50) ? True : False;
                fresh.frequency = chance(50) ? True : False;
                fresh.pan = chance(50) ? True : False;
                fresh.volume = chance(50) ? True : False;
                fresh.looping = chance(50) ? True : False;
                // Fail the buffer, the event or the notification, only where the call is made.
                const int failAt = !chance(10) ? 0 : fresh.autoDelete == True ? 1 + pick(3) : 1;
                // 1 fails the buffer, 2 the event and 3 the notification. The last two are drawn
                // only with autoDelete, because otherwise those calls are not made.
                if (failAt == 1)
                    failOne("CreateSoundBufferFromFile");
                if (failAt == 2)
                    failOne("CreateEvent");
                if (failAt == 3)
                    failOne("SetNotificationPositions");
                // The lowest free entry is taken, and the table grows by one only when there is
                // none.
                int taken = -1;
                for (int i = 0; i < size && taken < 0; ++i) {
                    if (!model[static_cast<size_t>(i)].inUse)
                        taken = i;
                }
                if (taken < 0) {
                    model.emplace_back();
                    taken = size;
                }
                ModelEntry& e = model[static_cast<size_t>(taken)];
                e = fresh;
                // A creation that fails still occupies its entry with status "stopped". Only a
                // failed buffer call leaves it without a buffer.
                e.inUse = true;
                e.status = "stopped";
                e.hasBuffer = failAt != 1;
                // With failAt 3 the event already exists, so its handle is stored and counted
                // although CreateSound throws.
                const bool eventMade = fresh.autoDelete == True && e.hasBuffer && failAt != 2;
                if (eventMade) {
                    e.eventId = nextEvent++;
                    handles.push_back(e.eventId);
                }
                expected = failAt != 0 ? Outcome::Platform : Outcome::Ok;
                SoundIndex got = -1;
                run([&] {
                    got =
                        bank.CreateSound("Tada.wav", True, False, fresh.autoDelete, fresh.frequency,
                                         fresh.pan, fresh.volume, fresh.looping, &target);
                });
                if (actual == Outcome::Ok) {
                    EXPECT_EQ(got, taken);
                }
                break;
            }
            case 2: {  // DeleteSound, sometimes with a failing DestroyEvent
                // An entry whose CreateEvent failed has autoDelete set but handle 0, and deleting
                // it makes no DestroyEvent call.
                const bool destroys = entry && entry->autoDelete == True && entry->eventId != 0;
                const bool fail = destroys && chance(15);
                if (fail)
                    failOne("DestroyEvent");
                // A failed DestroyEvent leaves the model entry as it was, because the bank then
                // keeps buffer, handle and flags. Deleting a free entry succeeds and changes
                // nothing.
                if (!inside) {
                    expected = Outcome::Subscript;
                } else if (fail) {
                    expected = Outcome::Platform;
                } else {
                    *entry = ModelEntry{};
                }
                run([&] { bank.DeleteSound(id); });
                break;
            }
            case 3: {  // DeleteAllSounds, rarely: keep tables growing
                if (!chance(5))
                    break;
                // Entries are emptied, not removed, so the table keeps its size.
                for (ModelEntry& e : model)
                    e = ModelEntry{};
                run([&] { bank.DeleteAllSounds(); });
                break;
            }
            case 4: {  // LookupSoundByEvent
                const int32_t handle =
                    handles[static_cast<size_t>(pick(static_cast<int>(handles.size())))];
                // A handle that is not found yields the number of entries, for example 3 in a
                // table of three.
                int want = size;
                for (int i = 0; i < size; ++i) {
                    if (model[static_cast<size_t>(i)].eventId == handle) {
                        want = i;
                        break;
                    }
                }
                SoundIndex got = -1;
                run([&] { got = bank.LookupSoundByEvent(handle); });
                EXPECT_EQ(got, want);
                break;
            }
            case 5: {  // PlaySound, sometimes failing its rewind or its Play
                const bool fail = acts && chance(10);
                // Only a paused sound resumes without a rewind, so a rewind failure can be armed
                // only for the other states.
                const bool rewinds = acts && entry->status != "paused";
                const bool failRewind = fail && rewinds && chance(50);
                if (fail)
                    failOne(failRewind ? "SetCurrentPosition" : "Play");
                // The status changes only after all device calls succeed. An entry without a
                // buffer gives Ok and stays unchanged.
                if (!inside)
                    expected = Outcome::Subscript;
                else if (fail)
                    expected = Outcome::Platform;
                else if (acts)
                    entry->status = "playing";
                run([&] { bank.PlaySound(id); });
                break;
            }
            case 6:
            case 7: {  // StopSound or PauseSound, sometimes failing Stop
                const bool pause = pick(2) == 0;
                const bool fail = acts && chance(10);
                if (fail)
                    failOne("Stop");
                if (!inside)
                    expected = Outcome::Subscript;
                else if (fail)
                    expected = Outcome::Platform;
                else if (acts)
                    entry->status = pause ? "paused" : "stopped";
                run([&] { pause ? bank.PauseSound(id) : bank.StopSound(id); });
                break;
            }
            case 8:
            case 9: {  // the three setters
                const int which = pick(3);
                const Boolean flag = !acts        ? 0
                                     : which == 0 ? entry->volume
                                     : which == 1 ? entry->pan
                                                  : entry->frequency;
                // The setters accept any non-zero flag, and without it no device call is made that
                // could fail.
                const bool calls = acts && flag != 0;
                const bool fail = calls && chance(10);
                if (fail)
                    failOne(which == 0 ? "SetVolume" : which == 1 ? "SetPan" : "SetFrequency");
                if (!inside)
                    expected = Outcome::Subscript;
                else if (fail)
                    expected = Outcome::Platform;
                // Frequencies run from 100 to 100000, volume and pan from -10000 to 0.
                const int32_t value = which == 2 ? 100 + pick(99901) : -pick(10001);
                run([&] {
                    if (which == 0)
                        bank.SetSoundVolume(id, value);
                    if (which == 1)
                        bank.SetSoundPan(id, value);
                    if (which == 2)
                        bank.SetSoundFrequency(id, value);
                });
                break;
            }
            default: {  // GetSoundFrequency
                if (!inside)
                    expected = Outcome::Subscript;
                int32_t got = -1;
                run([&] { got = bank.GetSoundFrequency(id); });
                // Only the zero result is checked. With the capability the value comes from the
                // device, which the model does not follow.
                if (actual == Outcome::Ok && !(acts && entry->frequency != 0)) {
                    EXPECT_EQ(got, 0);
                }
                break;
            }
        }
        // ASSERT ends the test at the first difference, since later steps would only compare
        // against a model that has already diverged.
        ASSERT_EQ(static_cast<int>(actual), static_cast<int>(expected));

        // The whole table against the model.
        const std::vector<SoundEntry>& table = bank.Sounds();
        ASSERT_EQ(table.size(), model.size());
        int buffers = 0;
        for (size_t i = 0; i < model.size(); ++i) {
            const SoundEntry& e = table[i];
            const ModelEntry& m = model[i];
            ASSERT_EQ(e.IsFree, m.inUse ? False : True) << "entry " << i;
            ASSERT_EQ(e.Status, m.status) << "entry " << i;
            ASSERT_EQ(e.EventId, m.eventId) << "entry " << i;
            ASSERT_EQ(static_cast<bool>(e.Buffer), m.hasBuffer) << "entry " << i;
            ASSERT_EQ(e.AutoDelete, m.autoDelete);
            ASSERT_EQ(e.FrequencyControl, m.frequency);
            ASSERT_EQ(e.PanControl, m.pan);
            ASSERT_EQ(e.VolumeControl, m.volume);
            ASSERT_EQ(e.Looping, m.looping);
            buffers += m.hasBuffer;
        }
        // The device's own count of living buffers must match, which catches a buffer that is kept
        // alive or released without the table showing it.
        ASSERT_EQ(device.LiveBuffers(), buffers);
        device.ClearLog();
    }
}

}  // namespace
