// Lets callbacks and registrants find out whether an object still lives, and
// reports an object that is destroyed twice.
#pragma once

#include "research/runtime/Types.hpp"

#include <boost/core/demangle.hpp>

#include <memory>
#include <typeinfo>

namespace vard::research {

class SignatureGenerator
{
public:
    // The current value of a process-wide counter, which is then incremented;
    // never 0 and never the dead marker.
    static UINT32 createSignature();
};

namespace detail {
inline constexpr UINT32 kDeadSignature = 0xDEAD00;
// Writes the Error line about an object destroyed twice.
void traceDeletedTwice(const char* typeName);
} // namespace detail

// Base of objects that others keep pointers to beyond their own control (the
// data bus, socket streams, configurable objects).
//
// A registrant that may outlive the object keeps the weak token of
// getAliveToken() and tests expired() before it touches the object again: the
// token expires when the object is destroyed, and testing it never reads the
// object's memory. isAlive() reads the object itself and is only meaningful
// for an object whose storage is known to exist.
template <class T>
class AliveCheck
{
public:
    AliveCheck() : m_signature(getTypeSpecificSignature()), m_alive(std::make_shared<char>(0)) {}
    // A copy is a different object with its own token.
    AliveCheck(const AliveCheck&) : AliveCheck() {}
    AliveCheck& operator=(const AliveCheck&) { return *this; }

    ~AliveCheck()
    {
        volatile UINT32* signature = &m_signature;
        if (*signature != getTypeSpecificSignature()) {
            detail::traceDeletedTwice(boost::core::demangle(typeid(T).name()).c_str());
            return;
        }
        // Volatile, so that the marker is not dropped as a store into an
        // object whose lifetime ends here.
        *signature = detail::kDeadSignature;
        // Emptied here so that a second destruction finds no token to release.
        m_alive.reset();
    }

    // True while the signature word still holds the type's signature.
    // Reading the word after the destructor ran is the point of the check;
    // the optimiser's lifetime analysis takes that read for one of
    // uninitialised storage.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    bool isAlive() const
    {
        const volatile UINT32* signature = &m_signature;
        return *signature == getTypeSpecificSignature();
    }
#pragma GCC diagnostic pop

    // Expires when the object is destroyed.
    std::weak_ptr<void> getAliveToken() const { return m_alive; }

    // One value per instance type, taken once from SignatureGenerator.
    static UINT32 getTypeSpecificSignature()
    {
        static const UINT32 signature = SignatureGenerator::createSignature();
        return signature;
    }

private:
    UINT32 m_signature;
    std::shared_ptr<void> m_alive;
};

} // namespace vard::research
