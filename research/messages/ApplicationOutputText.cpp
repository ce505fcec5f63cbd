/*
 * Converts a text to and from its message body: readBody hands the whole body to readMsg, which
 * takes back what writeMsg put out.
 */
#include "research/messages/ApplicationOutputText.hpp"

#include "research/runtime/BodyReader.hpp"

#include <cstring>
#include <ostream>

namespace vard::research {

ApplicationOutputText& ApplicationOutputText::setText(const std::string& text)
{
    m_text = text;
    return *this;
}

void ApplicationOutputText::writeMsg(UINT8*& p) const
{
    if (!m_text.empty()) {
        std::memcpy(p, m_text.data(), m_text.size());
    }
    p += m_text.size();
    *p++ = 0;
}

void ApplicationOutputText::readMsg(const UINT8*& p, unsigned int n)
{
    // Only one final zero goes: the four bytes 'a', 'b', 0, 0 give a text of length 3. A body
    // without a final zero is kept whole. Testing n first keeps p[n - 1] from reading ahead of the
    // buffer.
    const unsigned int length = (n > 0 && p[n - 1] == 0) ? n - 1 : n;
    m_text.assign(reinterpret_cast<const char*>(p), length);
    p += n;
}

void ApplicationOutputText::readBody(BodyReader& in, const UmboDataHeader&)
{
    // The whole body is the text; an empty body is an empty text.
    const std::size_t n = in.remaining();
    if (n == 0) {
        m_text.clear();
        return;
    }
    const UINT8* p = in.take(n);
    readMsg(p, static_cast<unsigned int>(n));
}

std::ostream& operator<<(std::ostream& os, const ApplicationOutputText& text)
{
    return os << text.getMsg();
}

} // namespace vard::research
