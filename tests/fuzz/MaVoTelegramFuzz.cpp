// Arbitrary bytes as a received command-telegram stream. The first byte
// chooses the encoding (bit 0) and the chunk size the stream arrives in (the
// rest); the stream is cut with the frame finder as a receiver does, and
// every frame found is read with the field readers: MaVo-A frames token by
// token with every reader, MaVo-B frames by command code, name and a walk of
// big-endian fields and counted strings. Only the documented std::out_of_range
// may come out; a crash, a hang, a frame outside the buffer, an invalid frame
// reported as valid, or a finder that makes no progress is a finding.
#include "research/protocol/MaVoFrameSearch.hpp"
#include "research/runtime/Trace.hpp"
#include "research/protocol/mavoa.hpp"
#include "research/protocol/mavob.hpp"

#include "FuzzSupport.hpp"

#include <boost/tokenizer.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

template <class F>
void readGuarded(F f)
{
    try {
        f();
    } catch (const std::out_of_range&) {
    }
}

void readMavoA(std::vector<UINT8> frame)
{
    if (frame.front() != mavoa::kSTX || frame.back() != mavoa::kETX) {
        std::abort();
    }
    const std::string_view text = mavoa::getTelegramText(frame);
    std::vector<UINT8> copy = frame;
    const std::string converted =
        frame.size() <= 0xFFFF ? mavoa::convertRxBufferToString(copy.data(), static_cast<UINT16>(copy.size())) : "";
    if (frame.size() <= 0xFFFF && converted != text) {
        std::abort();
    }
    // Every reader in turn over the cursor, as far as tokens last.
    mavoa::TokenCursor cursor(text);
    for (unsigned round = 0; cursor.hasToken() && round < 10000; ++round) {
        readGuarded([&] {
            switch (round % 9) {
            case 0: (void)mavoa::decodeUINT32(&cursor); break;
            case 1: (void)mavoa::decodeUINT16(&cursor); break;
            case 2: (void)mavoa::decodeUINT8(&cursor); break;
            case 3: (void)mavoa::decodeINT32(&cursor); break;
            case 4: (void)mavoa::decodeINT16(&cursor); break;
            case 5: (void)mavoa::decodeReal(&cursor); break;
            case 6: (void)mavoa::decodeXByte(&cursor, static_cast<UINT16>(round % 5)); break;
            case 7: (void)mavoa::decodeString(&cursor, static_cast<UINT16>(round % 7)); break;
            default: (void)mavoa::getNextStringToken(&cursor); break;
            }
        });
    }
    const std::string owned(text);
    const boost::char_separator<char> separator(" ");
    const boost::tokenizer<boost::char_separator<char>> tokens(owned, separator);
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        readGuarded([&] { (void)mavoa::decodeReal(*it); });
        readGuarded([&] { (void)mavoa::decodeINT16(*it); });
        readGuarded([&] { (void)mavoa::decodeXByte(it, tokens.end(), 3); });
    }
}

void readMavoB(const std::vector<UINT8>& frame)
{
    const std::size_t l = frame.size() - 9;
    if (frame.size() < 9 || l > mavob::kMaxPayloadLength || mavob::checksum(frame.data() + 8, l) != frame.back()) {
        std::abort();
    }
    readGuarded([&] { (void)mavob::getCommandStringFromBuffer(frame.data(), frame.size()); });
    UINT16 dataPos = 0;
    if (frame.size() > 11) {
        (void)mavob::getIdentifierFromBuffer(frame.data(), dataPos, static_cast<UINT16>(frame.size()));
        if (dataPos > frame.size()) {
            std::abort();
        }
    }
    // A walk of fields whose kinds the data choose: u8, u16, u32 or a counted string.
    readGuarded([&] {
        UINT16 pos = static_cast<UINT16>(mavob::kCommandOffset + 2);
        while (pos < frame.size()) {
            const UINT8 kind = frame[pos] % 4;
            if (kind == 0) {
                (void)mavob::getIntegerFromBuffer<UINT8>(frame.data(), pos, frame.size());
            } else if (kind == 1) {
                (void)mavob::getIntegerFromBuffer<UINT16>(frame.data(), pos, frame.size());
            } else if (kind == 2) {
                (void)mavob::getIntegerFromBuffer<UINT32>(frame.data(), pos, frame.size());
            } else {
                const UINT16 n = mavob::getIntegerFromBuffer<UINT16>(frame.data(), pos, frame.size());
                (void)mavob::getStringFromBuffer(frame.data(), pos, n, frame.size());
            }
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::installNullTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const bool mavoB = (data[0] & 1) != 0;
    const std::size_t chunk = 1 + (data[0] >> 1) * 3;
    const UINT8* stream = data + 1;
    const std::size_t streamSize = size - 1;

    std::vector<UINT8> buffer;
    for (std::size_t from = 0; from < streamSize; from += chunk) {
        const std::size_t to = std::min(streamSize, from + chunk);
        buffer.insert(buffer.end(), stream + from, stream + to);
        for (;;) {
            const MaVoFrameSearch r =
                mavoB ? mavob::findFrame(buffer) : mavoa::findFrame(buffer, 4096);
            if (r.status != MaVoFrameStatus::TooLong && r.end() > buffer.size()) {
                std::abort();
            }
            std::size_t consumed = 0;
            switch (r.status) {
            case MaVoFrameStatus::Frame: {
                const std::vector<UINT8> frame(buffer.begin() + static_cast<std::ptrdiff_t>(r.start),
                                               buffer.begin() + static_cast<std::ptrdiff_t>(r.end()));
                mavoB ? readMavoB(frame) : readMavoA(frame);
                consumed = r.end();
                break;
            }
            case MaVoFrameStatus::BadChecksum: consumed = r.end(); break;
            case MaVoFrameStatus::TooLong: consumed = r.start + 1; break;
            case MaVoFrameStatus::Drop: consumed = r.length; break;
            case MaVoFrameStatus::NeedMore: consumed = r.start; break;
            }
            if (consumed > buffer.size()) {
                std::abort();
            }
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
            if (r.status == MaVoFrameStatus::NeedMore || buffer.empty()) {
                break;
            }
            if (consumed == 0) {
                std::abort(); // no progress
            }
        }
    }
    return 0;
}
