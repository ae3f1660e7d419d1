// The device chooser's list and the lookup by name, over device tables as PortAudio enumerates them.
#include <gtest/gtest.h>

#include <cctype>

#include "platform/audio/capture.h"

namespace corvane {
namespace {

// The two numbers are input and output channels; with 0 inputs, as in out(), a device has no place
// in the chooser's list.
AudioDeviceInfo in(const std::string& name) {
    return {name, 2, 0};
}
AudioDeviceInfo out(const std::string& name) {
    return {name, 0, 2};
}
AudioDeviceInfo duplex(const std::string& name) {
    return {name, 1, 2};
}

struct InputListCase {
    const char* what;
    // A device's place in this vector is its index, which `expected` pairs with its name: "USB
    // Mic" is second here, so it has index 1 although it comes first in the list.
    std::vector<AudioDeviceInfo> devices;
    DeviceMap expected;
};

class InputDevicesFrom : public ::testing::TestWithParam<InputListCase> {};

TEST_P(InputDevicesFrom, ListsInputDevicesInOrder) {
    EXPECT_EQ(input_devices_from(GetParam().devices), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, InputDevicesFrom,
    ::testing::Values(InputListCase{"none", {}, {}},
                      InputListCase{"output devices are left out",
                                    {out("HDMI"), in("USB Mic"), out("Speakers"), duplex("Headset")},
                                    {{"USB Mic", 1}, {"Headset", 3}}},
                      // The later twin's index replaces the earlier one, but the name keeps its first place.
                      InputListCase{"a repeated name keeps its first position with the last index",
                                    {in("Mic"), in("pulse"), in("Mic"), in("default"), in("Mic")},
                                    {{"Mic", 4}, {"pulse", 1}, {"default", 3}}},
                      InputListCase{"an output-only twin does not replace an input device",
                                    {in("Mic"), out("Mic")},
                                    {{"Mic", 0}}}),
    [](const auto& test_info) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, and each must
        // be unique, so descriptions must differ in more than punctuation.
        std::string name = test_info.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(DeviceIndexByName, FindsTheFirstDeviceBearingTheNameInputOrNot) {
    const std::vector<AudioDeviceInfo> devices{out("Speakers"), in("Mic"), in("Mic"), out("Only Out")};
    // The first match wins here, index 1 of the two "Mic" entries, whereas input_devices_from()
    // keeps the last index of a repeated name.
    EXPECT_EQ(device_index_by_name(devices, "Mic"), 1);
    EXPECT_EQ(device_index_by_name(devices, "Speakers"), 0);
    EXPECT_EQ(device_index_by_name(devices, "Only Out"), 3);
}

TEST(DeviceIndexByName, UnknownNameFailsWithTheUserMessage) {
    const std::vector<AudioDeviceInfo> devices{in("Mic"), out("Speakers")};
    // The match is exact: another case, a trailing space or an empty name finds nothing.
    for (const std::string name : {"USB Mic", "mic", "Mic ", ""}) {
        try {
            device_index_by_name(devices, name);
            // This records the failure without leaving the loop, so the remaining names are still
            // tried.
            ADD_FAILURE() << "no failure for '" << name << "'";
        } catch (const AudioError& e) {
            EXPECT_STREQ(e.what(), ("Device '" + name + "' not found.").c_str());
        }
    }
}

}  // namespace
}  // namespace corvane
