// The random tag data of the tests: defined with the other test-data
// generators, on the library's shared generator, so that the message types
// need nothing of the test data.
#include "research/measurements/RFIDTagData.hpp"
#include "research/testdata/UnitTestHelpers.hpp"

#include <vector>

namespace vard::research {

namespace {

// Drawn from the library's shared generator, so a seeded run repeats its data.
void fillRandom(std::vector<UINT8>& block, std::size_t n)
{
    block.resize(n);
    for (UINT8& b : block) {
        b = unittests::getrandUINT8();
    }
}

} // namespace

void RFIDTagData::createRandom(RFIDTagData& data)
{
    fillRandom(data.m_smallBlock, unittests::getrandUINT16() & 0x3F);
    fillRandom(data.m_largeBlock, unittests::getrandUINT16() & 0xFFF);
}

} // namespace vard::research
