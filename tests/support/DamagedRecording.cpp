#include "support/DamagedRecording.hpp"

#include "research/messages/LogMsg.hpp"

#include "support/ConverterFixtures.hpp"
#include "support/RecordingBuilder.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace testsupport {

using vard::research::INT64;
using vard::research::RecordingDamage;
using vard::research::UINT16;
using vard::research::UINT32;

namespace {

constexpr UINT16 kScanType = 0x2209;
constexpr UINT16 kLogType = 0x6420;
constexpr std::uint8_t kScanDevice = 1;

FixtureScan frameScan(std::size_t i)
{
    FixtureScan f;
    f.number = static_cast<UINT16>(100 + i);
    f.start = fixtureTime(static_cast<long>(80 * i));
    f.end = fixtureTime(static_cast<long>(80 * i + 40));
    const std::size_t points = 3 + i % 4;
    for (std::size_t p = 0; p < points; ++p) {
        f.points.push_back({-1.0 + 0.5 * static_cast<double>(p % 5), 5.0f + static_cast<float>(p + i),
                            static_cast<vard::research::UINT8>(p % 4), 0, 1.0f});
    }
    return f;
}

Bytes logBytes(const std::string& text)
{
    const vard::research::LogMsg msg(text, vard::research::TLNote);
    return messageBytes(msg);
}

} // namespace

std::string damageName(Damage damage)
{
    switch (damage) {
    case Damage::None: return "none";
    case Damage::GarbledMagic: return "garbled magic";
    case Damage::SizeTooLarge: return "size too large";
    case Damage::SizeTooSmall: return "size too small";
    case Damage::SizePastEnd: return "size past the end";
    case Damage::SizeZeroed: return "size zeroed";
    case Damage::GarbageBetween: return "garbage between";
    case Damage::DamagedBody: return "damaged body";
    case Damage::CutTail: return "cut tail";
    case Damage::CutInStoredIndex: return "cut in stored index";
    case Damage::DuplicatedRecord: return "duplicated record";
    case Damage::LyingIndex: return "lying index";
    }
    return "?";
}

std::vector<Damage> allDamages()
{
    return {Damage::None,          Damage::GarbledMagic,   Damage::SizeTooLarge,     Damage::SizeTooSmall,
            Damage::SizePastEnd,   Damage::SizeZeroed,     Damage::GarbageBetween,   Damage::DamagedBody,
            Damage::CutTail,       Damage::CutInStoredIndex, Damage::DuplicatedRecord, Damage::LyingIndex};
}

RecordingDamage DamagedRecording::expectedDamage(Depth depth) const
{
    return depth == Depth::Headers ? m_headers : m_bodies;
}

std::vector<UINT16> DamagedRecording::intactScanNumbers(Depth depth) const
{
    std::vector<UINT16> out;
    for (const Record& r : records) {
        if (r.isScan() && (depth == Depth::Headers ? r.headerIntact : r.intact)) {
            out.push_back(r.scanNumber);
        }
    }
    return out;
}

std::vector<std::string> DamagedRecording::intactTexts(Depth depth) const
{
    std::vector<std::string> out;
    for (const Record& r : records) {
        if (!r.isScan() && (depth == Depth::Headers ? r.headerIntact : r.intact)) {
            out.push_back(r.text);
        }
    }
    return out;
}

std::vector<INT64> DamagedRecording::intactScanOffsets() const
{
    std::vector<INT64> out;
    for (const Record& r : records) {
        if (r.isScan() && r.headerIntact) {
            out.push_back(r.offset);
        }
    }
    return out;
}

void DamagedRecording::writeFile(const std::filesystem::path& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

DamagedRecording makeDamagedRecording(Damage damage, bool storedIndex, std::size_t frames)
{
    if (frames < 3) {
        throw std::invalid_argument("makeDamagedRecording: at least 3 frames");
    }
    if (damage == Damage::CutInStoredIndex || damage == Damage::LyingIndex) {
        storedIndex = true;
    }
    DamagedRecording rec;
    rec.damage = damage;
    rec.storedIndex = storedIndex;

    const std::size_t d = frames / 2 * 2; // the scan of the middle frame
    RecordingBuilder b(fixtureTime(0));
    for (std::size_t i = 0; i < frames; ++i) {
        for (int part = 0; part < 2; ++part) {
            const std::size_t number = 2 * i + static_cast<std::size_t>(part);
            DamagedRecording::Record r;
            r.number = number;
            if (part == 0) {
                r.dataType = kScanType;
                r.scanNumber = static_cast<UINT16>(100 + i);
                b.add(kScanType, messageBytes(makeFixtureScan(frameScan(i))), kScanDevice);
            } else {
                r.dataType = kLogType;
                r.text = "message " + std::to_string(i);
                b.add(kLogType, logBytes(r.text), 0);
            }
            r.bodySize = b.record(b.recordCount() - 1).size;
            rec.records.push_back(r);

            if (number != d) {
                continue;
            }
            RecordingBuilder::Record& w = b.record(b.recordCount() - 1);
            const std::size_t copyAt = b.recordCount();
            switch (damage) {
            case Damage::GarbledMagic: w.magic = 0xAFFEC0C3; break;
            case Damage::SizeTooLarge: w.size += 100; break;
            case Damage::SizeTooSmall: w.size -= 10; break;
            case Damage::SizePastEnd: w.size = 0x7FFFFFFF; break;
            case Damage::SizeZeroed: w.size = 0; break;
            case Damage::GarbageBetween: b.addRaw(Bytes(13, 0x47)); break;
            case Damage::DamagedBody:
                // Every count and length becomes huge: the bounded reader refuses it.
                std::fill(w.body.begin(), w.body.end(), 0xFF);
                break;
            case Damage::DuplicatedRecord: {
                const RecordingBuilder::Record original = w;
                b.add(original.dataType, original.body, original.deviceId, original.time);
                b.record(copyAt).prevSize = original.prevSize;
                break;
            }
            default: break;
            }
            if (damage != Damage::None && damage != Damage::CutTail && damage != Damage::CutInStoredIndex &&
                damage != Damage::LyingIndex) {
                rec.damagedRecord = static_cast<int>(d);
            }
        }
    }
    // The record after a damaged size keeps the size that was written before it.
    std::vector<std::size_t> builderIndex; // data record number -> builder record
    for (std::size_t i = 0, k = 0; i < rec.records.size(); ++i, ++k) {
        builderIndex.push_back(k);
        if (damage == Damage::DuplicatedRecord && i == d) {
            ++k;
        }
    }
    if (rec.damagedRecord >= 0 && d + 1 < rec.records.size()) {
        b.record(builderIndex[d + 1]).prevSize = rec.records[d].bodySize;
    }

    if (storedIndex) {
        auto entries = b.defaultFrames();
        if (damage == Damage::DuplicatedRecord) {
            // The copy is no frame of its own.
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const auto& e) { return e.filePos == b.offsetOf(builderIndex[d] + 1); }),
                          entries.end());
        }
        if (damage == Damage::LyingIndex) {
            for (auto& e : entries) {
                e.filePos += 30;
            }
        }
        const std::int64_t last = entries.empty() ? 0 : entries.back().milliseconds;
        b.addFrameIndex(RecordingBuilder::frameIndexBody(entries, last));
    }
    b.addTrailer();

    for (std::size_t i = 0; i < rec.records.size(); ++i) {
        rec.records[i].offset = b.offsetOf(builderIndex[i]);
    }
    const INT64 total = b.size();
    if (damage == Damage::CutTail) {
        const auto& last = rec.records.back();
        const INT64 end = last.offset + 24 + last.bodySize - 5;
        b.cutEnd(static_cast<std::uint64_t>(total - end));
        rec.hasTrailer = false;
        rec.records.back().headerIntact = false;
        rec.records.back().intact = false;
    } else if (damage == Damage::CutInStoredIndex) {
        const INT64 index = b.offsetOf(b.recordCount() - 2);
        b.cutEnd(static_cast<std::uint64_t>(total - (index + 24 + 40)));
        rec.hasTrailer = false;
    }
    rec.bytes = b.bytes();

    // What the damage makes a reader skip.
    if (rec.damagedRecord >= 0) {
        DamagedRecording::Record& r = rec.records[d];
        const INT64 at = r.offset;
        switch (damage) {
        case Damage::GarbledMagic:
            r.headerIntact = r.intact = false;
            rec.m_headers.addSkipped(at, 24 + r.bodySize);
            break;
        case Damage::SizeTooLarge:
        case Damage::SizeTooSmall:
        case Damage::SizePastEnd:
        case Damage::SizeZeroed:
            // Its body cannot be delimited: the record is lost, the bytes
            // after its header go into no record.
            r.headerIntact = r.intact = false;
            rec.m_headers.addLostRecord(at);
            rec.m_headers.addSkipped(at + 24, r.bodySize);
            break;
        case Damage::GarbageBetween:
            rec.m_headers.addSkipped(at + 24 + r.bodySize, 13);
            break;
        case Damage::DuplicatedRecord:
            rec.m_headers.addSkipped(at + 24 + r.bodySize, 24 + r.bodySize);
            break;
        case Damage::DamagedBody:
            r.intact = false;
            break;
        default: break;
        }
        rec.m_bodies = rec.m_headers;
        if (damage == Damage::DamagedBody) {
            rec.m_bodies.addLostRecord(at);
            rec.m_bodies.addSkipped(at + 24, r.bodySize);
        }
    }
    return rec;
}

std::string DamageCase::name() const
{
    return damageName(damage) + (storedIndex ? ", stored index" : "");
}

std::vector<DamageCase> allDamageCases()
{
    std::vector<DamageCase> cases;
    for (const Damage damage : allDamages()) {
        for (const bool storedIndex : {true, false}) {
            if (storedIndex || (damage != Damage::CutInStoredIndex && damage != Damage::LyingIndex)) {
                cases.push_back({damage, storedIndex});
            }
        }
    }
    return cases;
}

} // namespace testsupport
