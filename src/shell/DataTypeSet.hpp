// A set of data types (one bit per 16-bit type), and the per-consumer record
// of the types a viewer or catcher wants, worked out once from its answer for
// each type: the shell combines these records instead of asking every
// consumer about every type again.
#pragma once

#include "research/messages/DataType.hpp"

#include <bitset>
#include <memory>

using DataTypeSet = std::bitset<0x10000>;

class InterestingTypes
{
public:
    // `interested(type)` answers from the type and from data fixed at
    // construction, so the first answer holds for the consumer's life.
    template <class Interested>
    const DataTypeSet& get(Interested interested) const
    {
        if (!m_types) {
            auto types = std::make_unique<DataTypeSet>();
            for (unsigned type = 0; type < 0x10000; ++type) {
                if (interested(static_cast<vard::research::DataType>(type))) {
                    types->set(type);
                }
            }
            m_types = std::move(types);
        }
        return *m_types;
    }

private:
    mutable std::unique_ptr<DataTypeSet> m_types;
};
