// The seams of the address change for tests: pingers that send nothing,
// recording where they would have pinged and answering as scripted, and a
// send that records the configurations that would have gone out.
#pragma once

#include "dialogs/ChangeIPThread.hpp"

#include "research/comm/icmp/ICMPPinger.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The pinger seam: pingers that send nothing, recording where they would
// have pinged, and that answer as scripted.
class ScriptedPingers
{
public:
    // Silent and NoAnswer both leave requests unanswered and differ in the request interval: one
    // hour against 10 ms, so only NoAnswer runs into timeouts quickly. Echo answers each request,
    // and Throw makes the factory itself fail.
    enum class Script { Silent, NoAnswer, Echo, Throw };

    explicit ScriptedPingers(Script script) : m_script(script) {}

    // The returned function and the pingers it makes keep a pointer to this object, which must
    // therefore outlive them all.
    ChangeIPThread::PingerFactory factory()
    {
        return [this](boost::asio::io_service& service) -> std::unique_ptr<vard::research::icmp::ICMPPinger> {
            {
                // Counted before the script is looked at, so a factory call that throws is
                // included in made().
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_made;
            }
            if (m_script == Script::Throw) {
                // EPERM is what Linux reports when a process without the needed privilege opens a
                // raw socket.
                throw boost::system::system_error(
                    boost::system::error_code(EPERM, boost::system::system_category()));
            }
            // The send callback needs the pinger, yet has to be passed to its constructor. The
            // shared slot starts null and is filled right after construction. It holds a plain
            // pointer, so the callback does not own the pinger that holds it.
            auto holder = std::make_shared<vard::research::icmp::ICMPPinger*>(nullptr);
            auto pinger = std::make_unique<vard::research::icmp::ICMPPinger>(
                service, [this, holder, &service](const std::vector<vard::research::UINT8>&, const boost::asio::ip::address& to) {
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_pinged.push_back(to.to_string());
                    }
                    if (m_script == Script::Echo) {
                        vard::research::icmp::ICMPPinger* p = *holder;
                        const std::string from = to.to_string();
                        // Posting delivers the reply from a later handler on the service, after
                        // the send has returned, instead of re-entering the pinger from its own
                        // send. The sequence number is read when that handler runs. The handler
                        // holds a plain pointer, so the pinger must still exist then.
                        boost::asio::post(service, [p, from] {
                            const auto reply = echoReply(from, p->getSequenceNumber());
                            p->handlePacket(reply.data(), reply.size());
                        });
                    }
                    // The send counts as successful under every script that gets this far; a
                    // missing answer shows only as a timeout.
                    return true;
                });
            *holder = pinger.get();
            // Silent: no request ever times out within a test.
            pinger->setRequestInterval(m_script == Script::Silent
                                           ? boost::posix_time::time_duration(boost::posix_time::hours(1))
                                           : boost::posix_time::time_duration(boost::posix_time::milliseconds(10)));
            return pinger;
        };
    }

    int made() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_made;
    }
    // Returns a copy made under the lock, so a test can look at it while pingers are still
    // recording. Addresses stand in sending order, with repeats kept.
    std::vector<std::string> pinged() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pinged;
    }

    // An IPv4 packet with an echo reply from `from` to our request.
    static std::vector<vard::research::UINT8> echoReply(const std::string& from, vard::research::UINT16 sequence)
    {
        const auto source = boost::asio::ip::make_address_v4(from).to_bytes();
        // A 20-byte IPv4 header: 0x45 is version 4 with five 32-bit words, 36 the total length
        // with the 16 ICMP bytes, 64 the time to live and 1 the protocol ICMP. The checksum fields
        // here and in the ICMP part stay zero. The source is the pinged address, so the reply
        // appears to come from there.
        std::vector<vard::research::UINT8> packet = {0x45, 0, 0, 36, 0, 0, 0, 0, 64, 1, 0, 0,
                                     source[0], source[1], source[2], source[3], 10, 213, 7, 1};
        const vard::research::UINT16 id = vard::research::icmp::ICMPPinger::get_identifier();
        // Type 0 and code 0 mark an echo reply. Identifier and sequence follow high byte first, so
        // sequence 258 gives 01 02; the eight payload bytes bring the message to 16. If the length
        // changes, the 36 in the header must follow.
        const std::vector<vard::research::UINT8> icmp = {0, 0, 0, 0, static_cast<vard::research::UINT8>(id >> 8), static_cast<vard::research::UINT8>(id & 0xFF),
                                         static_cast<vard::research::UINT8>(sequence >> 8), static_cast<vard::research::UINT8>(sequence & 0xFF),
                                         'H', 'e', 'l', 'l', 'o', '!', '!', '!'};
        packet.insert(packet.end(), icmp.begin(), icmp.end());
        return packet;
    }

private:
    const Script m_script;
    mutable std::mutex m_mutex;
    int m_made = 0;
    std::vector<std::string> m_pinged;
};

// The send seam: records what would go out and answers as told.
class ScriptedSender
{
public:
    explicit ScriptedSender(bool sent = true) : m_sent(sent) {}

    // The returned function points back to this object, which must outlive it.
    ChangeIPThread::ConfigSender sender()
    {
        return [this](const vard::research::DeviceIPConfig& config) -> std::optional<vard::research::UINT16> {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the outcome is chosen, so configs() also lists the sends that were
            // answered with nullopt.
            m_configs.push_back(config);
            if (!m_sent) {
                return std::nullopt;
            }
            // A successful send answers with the duration held in the configuration itself, so a
            // test sets it there.
            return config.getConfigDuration();
        };
    }
    std::vector<vard::research::DeviceIPConfig> configs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_configs;
    }

private:
    const bool m_sent;
    mutable std::mutex m_mutex;
    std::vector<vard::research::DeviceIPConfig> m_configs;
};

} // namespace testsupport
