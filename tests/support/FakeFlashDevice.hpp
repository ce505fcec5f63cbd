// A second-generation multi-layer scanner as the flashing commands see it:
// scripted version texts, and a flash that succeeds, fails, or drops the
// link in the middle (the device then answers no more). Every call is
// logged; `duringFlash` runs inside a flash, so a test can act while the
// call is under way.
#pragma once

#include "research/zel/ZelFlashTarget.hpp"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class FakeFlashDevice final : public vard::research::zel::ZelFlashTarget
{
public:
    enum class Outcome { Succeed, Fail, DropLink };

    std::string getFirmwareVersion() const override { return firmwareVersion; }
    std::string getFPGAVersion() const override { return fpgaVersion; }
    bool flashFirmware(const std::string& path, bool reset) override { return flash("flashFirmware", path, reset); }
    bool flashFPGA(const std::string& path, bool reset) override { return flash("flashFPGA", path, reset); }
    bool measure() override
    {
        calls.push_back("measure");
        return open;
    }
    bool isOpen() const override { return open; }

    std::string firmwareVersion = "V2.5.08 2014-01-01";
    std::string fpgaVersion = "FPGA 1.2.3a";
    Outcome outcome = Outcome::Succeed;
    bool open = true;
    std::function<void()> duringFlash;
    // The calls in order: "flashFirmware <path> reset|keep", "measure".
    std::vector<std::string> calls;
    // The bytes of the loader file the last flash was given.
    std::string flashedBytes;

private:
    bool flash(const char* what, const std::string& path, bool reset)
    {
        calls.push_back(std::string(what) + " " + path + (reset ? " reset" : " keep"));
        std::ifstream in(path, std::ios::binary);
        flashedBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (duringFlash) {
            duringFlash();
        }
        switch (outcome) {
        case Outcome::Succeed:
            // The reset after the flash ends the link as well.
            open = !reset;
            return true;
        case Outcome::DropLink:
            open = false;
            return false;
        case Outcome::Fail:
            break;
        }
        return false;
    }
};

} // namespace testsupport
