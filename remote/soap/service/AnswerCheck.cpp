#include "remote/soap/service/AnswerCheck.h"

#include "remote/soap/service/PluginCopy.h"

#include "stdsoap2.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// XML's characters.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// What the runtime takes for a blank (every character up to the space; the
// others among them are refused anyway).
bool isBlank(char32_t c)
{
    return c <= 0x20;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The runtime reads at most 7 characters after "&", up to a ";" among
// them: a reference with 7 characters between "&" and ";" would keep its ";"
// in the text. At most this many are read whole.
constexpr std::size_t kReadableReference = 6;

// The runtime keeps this many bytes of a processing instruction (in either
// encoding, one for each byte) to look for the encoding it names.
constexpr std::size_t kReadableInstruction = 63;

// How many bytes the runtime reads for `c`: one in Latin-1, in UTF-8 those of
// its shortest form (no other passes the check).
std::size_t bytesOf(char32_t c, bool latin1)
{
    if (latin1 || c < 0x80)
        return 1;
    return c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// True when `text` from `at` on begins with `pattern` as the runtime matches
// an encoding's name (soap_tag_cmp with a trailing "*"): ASCII letters in
// either case, and for "-" any byte but a double quote.
bool namesEncoding(const std::string &text, std::size_t at, const char *pattern)
{
    for (std::size_t i = 0; pattern[i]; ++i) {
        if (at + i >= text.size())
            return false;
        char c = text[at + i];
        if (pattern[i] == '-') {
            if (c == '"')
                return false;
            continue;
        }
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != pattern[i])
            return false;
    }
    return true;
}

// Follows the bytes of an answer's XML through XML's lexical structure as
// far as the check needs it: characters, references, tags, comments, CDATA
// sections, processing instructions and declarations.
class AnswerScanner
{
public:
    AnswerScanner(unsigned int maxDepth, std::size_t maxChildren)
        : m_maxDepth(maxDepth)
        , m_maxChildren(maxChildren)
        , m_children(1, 0)
    {}

    // The runtime's number for the first fault in the next `size` bytes,
    // else SOAP_OK.
    int scan(const char *data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (const int status = byte(static_cast<unsigned char>(data[i])))
                return status;
        }
        return SOAP_OK;
    }

private:
    enum class State
    {
        Text,
        Open,
        StartTag,
        EndTag,
        Bang,
        BangDash,
        Comment,
        CDataOpen,
        CData,
        Declaration,
        Instruction,
        InstructionEnd,
        Reference
    };

    // UTF-8, of which only the shortest forms of XML's code points pass, or
    // Latin-1 once an XML declaration has named it.
    int byte(unsigned char b)
    {
        if (m_pending == 0) {
            if (b < 0x80 || m_latin1)
                return character(b);
            if (b >= 0xC2 && b <= 0xDF)
                return expect(1, b & 0x1F, 0x80, 0xBF);
            if (b >= 0xE0 && b <= 0xEF)
                return expect(2, b & 0x0F, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF);
            if (b >= 0xF0 && b <= 0xF4)
                return expect(3, b & 0x07, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF);
            return SOAP_SYNTAX_ERROR;
        }
        if (b < m_low || b > m_high)
            return SOAP_SYNTAX_ERROR;
        m_code = (m_code << 6) | (b & 0x3F);
        m_low = 0x80;
        m_high = 0xBF;
        return --m_pending == 0 ? character(m_code) : SOAP_OK;
    }

    int expect(int continuations, char32_t code, unsigned char low, unsigned char high)
    {
        m_pending = continuations;
        m_code = code;
        m_low = low;
        m_high = high;
        return SOAP_OK;
    }

    int character(char32_t c)
    {
        if (!isXmlChar(c))
            return SOAP_SYNTAX_ERROR;
        switch (m_state) {
        case State::Text:
            if (c == '<')
                m_state = State::Open;
            else if (c == '&')
                beginReference();
            break;
        case State::Open:
            return open(c);
        case State::StartTag:
            return startTag(c);
        case State::EndTag:
            return endTag(c);
        case State::Bang:
            if (c == '-')
                m_state = State::BangDash;
            else if (c == '[')
                m_state = State::CDataOpen;
            else
                declaration(c);
            break;
        case State::BangDash:
            if (c == '-')
                enter(State::Comment);
            else
                declaration(c);
            break;
        case State::Comment:
            // As the runtime ends a comment: at the first ">" after two or
            // more "-".
            if (c == '>' && m_run >= 2)
                m_state = State::Text;
            m_run = c == '-' ? m_run + 1 : 0;
            break;
        case State::CDataOpen:
            // As the runtime reads "<![": everything up to the second "[" is
            // taken for "CDATA[".
            if (c == '[')
                enter(State::CData);
            break;
        case State::CData:
            // As the runtime ends a CDATA section: at the first ">" after two
            // or more "]" ("x]]]>" holds "x]").
            if (c == '>' && m_run >= 2)
                m_state = State::Text;
            m_run = c == ']' ? m_run + 1 : 0;
            break;
        case State::Declaration:
        case State::InstructionEnd:
            declarationPart(c);
            break;
        case State::Instruction:
            instruction(c);
            break;
        case State::Reference:
            return reference(c);
        }
        return SOAP_OK;
    }

    void enter(State state)
    {
        m_state = state;
        m_run = 0;
    }

    // After "<", blanks skipped as the runtime skips them.
    int open(char32_t c)
    {
        if (isBlank(c))
            return SOAP_OK;
        m_name.clear();
        m_nameDone = false;
        if (c == '/') {
            m_state = State::EndTag;
        } else if (c == '!') {
            m_state = State::Bang;
        } else if (c == '?') {
            m_state = State::Instruction;
            m_instruction.clear();
        } else if (c == '%') {
            declaration(c);
        } else {
            m_state = State::StartTag;
            m_quote = 0;
            m_last = 0;
            return startTag(c);
        }
        return SOAP_OK;
    }

    int startTag(char32_t c)
    {
        if (m_quote) {
            if (c == m_quote)
                m_quote = 0;
            else if (c == '&')
                beginReference();
            m_last = 0;
            return SOAP_OK;
        }
        if (!m_nameDone) {
            if (!isBlank(c) && c != '/' && c != '>') {
                appendName(c);
                m_last = c;
                return SOAP_OK;
            }
            m_nameDone = true;
        }
        if (c == '"' || c == '\'') {
            m_quote = c;
        } else if (c == '>') {
            m_state = State::Text;
            return element(m_last != '/');
        }
        if (!isBlank(c))
            m_last = c;
        return SOAP_OK;
    }

    int endTag(char32_t c)
    {
        if (!m_nameDone) {
            if (!isBlank(c) && c != '>') {
                appendName(c);
                return SOAP_OK;
            }
            m_nameDone = true;
        }
        if (c == '>') {
            m_state = State::Text;
            return close();
        }
        return isBlank(c) ? SOAP_OK : SOAP_SYNTAX_ERROR;
    }

    // Names are compared as written, in UTF-8.
    void appendName(char32_t c)
    {
        if (c < 0x80) {
            m_name.push_back(char(c));
            return;
        }
        int continuations = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
        m_name.push_back(char(kLead[continuations] | (c >> (6 * continuations))));
        while (continuations-- > 0)
            m_name.push_back(char(0x80 | ((c >> (6 * continuations)) & 0x3F)));
    }

    // A start tag has ended: an element one level down, which stays open
    // unless it was written empty.
    int element(bool opens)
    {
        if (m_open.size() + 1 > m_maxDepth)
            return SOAP_LEVEL;
        if (m_maxChildren && ++m_children.back() > m_maxChildren)
            return SOAP_OCCURS;
        if (opens) {
            m_open.push_back(m_name);
            m_children.push_back(0);
        }
        return SOAP_OK;
    }

    int close()
    {
        if (m_open.empty() || m_open.back() != m_name)
            return SOAP_SYNTAX_ERROR;
        m_open.pop_back();
        m_children.pop_back();
        return SOAP_OK;
    }

    // "<!" not followed by a comment or CDATA, and "<%": skipped up to the
    // ">" that balances it, as the runtime skips it.
    void declaration(char32_t c)
    {
        m_state = State::Declaration;
        m_nesting = 1;
        declarationPart(c);
    }

    void declarationPart(char32_t c)
    {
        if (c == '<')
            ++m_nesting;
        else if (c == '>' && --m_nesting == 0)
            m_state = State::Text;
    }

    // As the runtime reads a processing instruction: up to its first "?",
    // keeping its first bytes with each blank as a space, and then skipped to
    // the ">" that balances its "<" (declarationPart). An instruction that
    // begins "xml " and names an encoding as the runtime finds it (the first
    // " encoding=" among those bytes, the character after "=" taken for a
    // quote, then the name) switches to Latin-1 or back to UTF-8, wherever it
    // stands.
    void instruction(char32_t c)
    {
        if (c != '?') {
            // A byte beyond ASCII is kept as one that only "-" matches.
            const char kept = isBlank(c) ? ' ' : c < 0x80 ? char(c) : '\x7F';
            for (std::size_t n = bytesOf(c, m_latin1); n > 0; --n) {
                if (m_instruction.size() < kReadableInstruction)
                    m_instruction.push_back(kept);
            }
            return;
        }
        if (m_instruction.compare(0, 4, "xml ") == 0) {
            const std::size_t at = m_instruction.find(" encoding=");
            const std::size_t name = at + 11;
            if (at != std::string::npos && name <= m_instruction.size()) {
                if (namesEncoding(m_instruction, name, "iso-8859-") ||
                    namesEncoding(m_instruction, name, "latin"))
                    m_latin1 = true;
                else if (namesEncoding(m_instruction, name, "utf-8"))
                    m_latin1 = false;
            }
        }
        m_state = State::InstructionEnd;
        m_nesting = 1;
    }

    void beginReference()
    {
        m_referenceFrom = m_state;
        m_state = State::Reference;
        m_reference.clear();
    }

    int reference(char32_t c)
    {
        if (c != ';') {
            if (m_reference.size() == kReadableReference || c >= 0x80)
                return SOAP_SYNTAX_ERROR;
            m_reference.push_back(char(c));
            return SOAP_OK;
        }
        m_state = m_referenceFrom;
        return knownReference() ? SOAP_OK : SOAP_SYNTAX_ERROR;
    }

    // Whether the reference just read is one of XML's own, to a character
    // XML allows.
    bool knownReference() const
    {
        const std::string &r = m_reference;
        if (r == "lt" || r == "gt" || r == "amp" || r == "quot" || r == "apos")
            return true;
        if (r.size() < 2 || r[0] != '#')
            return false;
        const bool hex = r[1] == 'x';
        const std::size_t digits = hex ? 2 : 1;
        if (r.size() == digits)
            return false;
        for (std::size_t i = digits; i < r.size(); ++i) {
            if (!(hex ? isHexDigit(r[i]) : isDigit(r[i])))
                return false;
        }
        return isXmlChar(char32_t(std::strtoul(r.c_str() + digits, nullptr, hex ? 16 : 10)));
    }

    const unsigned int m_maxDepth;
    const std::size_t m_maxChildren;

    bool m_latin1 = false;
    int m_pending = 0;
    char32_t m_code = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;

    State m_state = State::Text;
    State m_referenceFrom = State::Text;
    std::string m_reference;
    std::string m_instruction;
    std::string m_name;
    bool m_nameDone = false;
    char32_t m_quote = 0;
    char32_t m_last = 0;
    int m_run = 0;
    int m_nesting = 0;

    // The names of the open elements, and how many children each of them
    // (and, first, the document) has had so far.
    std::vector<std::string> m_open;
    std::vector<std::size_t> m_children;
};

const char kPluginId[] = "tavix-answer-check";

constexpr std::size_t kDimeHeaderLength = 12;
constexpr unsigned char kDimeChunked = 0x01;
constexpr ULONG64 kUnknownLength = std::numeric_limits<ULONG64>::max();

std::size_t padded(std::size_t length)
{
    return (length + 3) & ~std::size_t(3);
}

// The check of one context's answers, installed as a runtime plugin so that
// it lives and dies with the context.
struct AnswerCheck
{
    int (*fpreparerecv)(struct soap *, const char *, std::size_t) = nullptr;
    std::size_t (*frecv)(struct soap *, char *, std::size_t) = nullptr;

    // Runs from the envelope's start until the XML ends or a fault is found.
    std::unique_ptr<AnswerScanner> scanner;
    int refusal = SOAP_OK;

    // Where the answer's bytes stand: XML, or, in a DIME answer whose XML
    // comes in chunked records, what lies between two records' data.
    enum class Part
    {
        Xml,
        Skip,
        Header
    };
    Part part = Part::Xml;
    // Bytes of XML still to come in the DIME record (kUnknownLength when the
    // answer is not DIME), whether the record is chunked, and the padding
    // after its data.
    ULONG64 remaining = kUnknownLength;
    bool chunked = false;
    std::size_t padding = 0;
    // Padding still to pass over before the next record's header, and the
    // part of that header read so far.
    std::size_t skip = 0;
    unsigned char header[kDimeHeaderLength] = {};
    std::size_t headerRead = 0;

    // A MIME answer's boundary line, "\n--" and the boundary, and how much of
    // it the bytes seen last have matched.
    std::string boundary;
    std::size_t boundaryMatched = 0;

    void stop() { scanner.reset(); }
    // Nothing of an earlier answer counts: no check runs, nothing is refused.
    void forget()
    {
        stop();
        refusal = SOAP_OK;
    }

    // Starts the check of an answer whose XML begins with the runtime's
    // unread bytes; false when there is no memory for it.
    bool start(struct soap *soap)
    {
        forget();
        remaining = kUnknownLength;
        part = Part::Xml;
        boundary.clear();
        boundaryMatched = 0;
        scanner.reset(new (std::nothrow) AnswerScanner(soap->maxlevel, soap->maxoccurs));
        if (!scanner)
            return false;
        if (soap->mode & SOAP_ENC_DIME) {
            // The runtime has read the first record's header; its data is the XML.
            record(soap->dime.size, soap->dime.flags & kDimeChunked);
        } else if ((soap->mode & SOAP_ENC_MIME) && soap->mime.boundary) {
            boundary = std::string("\n--") + soap->mime.boundary;
        }
        return true;
    }

    // Checks the answer's next bytes while the check runs.
    void check(const char *data, std::size_t size)
    {
        while (scanner && size > 0) {
            std::size_t taken = 1;
            switch (part) {
            case Part::Xml:
                taken = std::size_t(std::min<ULONG64>(size, remaining));
                xml(data, taken);
                break;
            case Part::Skip:
                taken = std::min(skip, size);
                skip -= taken;
                if (skip == 0)
                    part = Part::Header;
                break;
            case Part::Header:
                header[headerRead++] = static_cast<unsigned char>(*data);
                // The runtime takes the data of a record that carries on the
                // XML to follow its header at once (it has no options, id or
                // type).
                if (headerRead == kDimeHeaderLength)
                    record(std::size_t(header[8]) << 24 | std::size_t(header[9]) << 16 |
                               std::size_t(header[10]) << 8 | header[11],
                           header[0] & kDimeChunked);
                break;
            }
            data += taken;
            size -= taken;
        }
    }

    void xml(const char *data, std::size_t size)
    {
        const std::size_t length = boundary.empty() ? size : beforeBoundary(data, size);
        refusal = scanner->scan(data, length);
        if (refusal != SOAP_OK || length < size) {
            stop();
            return;
        }
        if (remaining == kUnknownLength)
            return;
        remaining -= size;
        if (remaining > 0)
            return;
        // The record's data has ended; a chunked one is carried on by the next.
        if (!chunked) {
            stop();
            return;
        }
        skip = padding;
        headerRead = 0;
        part = skip > 0 ? Part::Skip : Part::Header;
    }

    void record(std::size_t size, bool chunkedRecord)
    {
        part = Part::Xml;
        remaining = size;
        chunked = chunkedRecord;
        padding = padded(size) - size;
        if (size == 0)
            xml(nullptr, 0);
    }

    // How many of `size` bytes come before the MIME boundary line.
    std::size_t beforeBoundary(const char *data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == boundary[boundaryMatched])
                ++boundaryMatched;
            else
                boundaryMatched = data[i] == boundary[0] ? 1 : 0;
            if (boundaryMatched == boundary.size())
                return i;
        }
        return size;
    }
};

AnswerCheck *checkOf(struct soap *soap)
{
    return static_cast<AnswerCheck *>(soap_lookup_plugin(soap, kPluginId));
}

// The runtime gets nothing more of a refused answer than it has read: what
// it holds is dropped, and the socket gives it no more.
int cutOff(struct soap *soap, int refusal)
{
    soap->buflen = soap->bufidx;
    soap->dime.buflen = 0;
    return refusal;
}

// The runtime hands every buffer it receives to this hook before it reads
// from it.
int checkReceived(struct soap *soap, const char *data, std::size_t size)
{
    AnswerCheck *check = checkOf(soap);
    if (check->fpreparerecv) {
        if (const int status = check->fpreparerecv(soap, data, size))
            return status;
    }
    check->check(data, size);
    return check->refusal == SOAP_OK ? SOAP_OK : cutOff(soap, check->refusal);
}

std::size_t receiveUnlessRefused(struct soap *soap, char *buffer, std::size_t length)
{
    AnswerCheck *check = checkOf(soap);
    if (check->refusal != SOAP_OK)
        return 0;
    return check->frecv(soap, buffer, length);
}

void deletePlugin(struct soap *, struct soap_plugin *plugin)
{
    delete static_cast<AnswerCheck *>(plugin->data);
}

int createPlugin(struct soap *soap, struct soap_plugin *plugin, void *)
{
    auto *check = new (std::nothrow) AnswerCheck;
    if (!check)
        return SOAP_EOM;
    check->fpreparerecv = soap->fpreparerecv;
    check->frecv = soap->frecv;
    plugin->id = kPluginId;
    plugin->data = check;
    plugin->fcopy = refusePluginCopy;
    plugin->fdelete = deletePlugin;
    soap->fpreparerecv = checkReceived;
    soap->frecv = receiveUnlessRefused;
    return SOAP_OK;
}

} // namespace

void tavix_begin(struct soap *soap)
{
    AnswerCheck *check = checkOf(soap);
    if (!check && soap_register_plugin_arg(soap, createPlugin, nullptr) == SOAP_OK)
        check = checkOf(soap);
    if (check)
        check->forget();
    soap_begin(soap);
}

int tavix_envelope_begin_in(struct soap *soap)
{
    // Without its check (no memory for it) no answer is taken.
    AnswerCheck *check = checkOf(soap);
    if (!check || !check->start(soap))
        return soap->error = SOAP_EOM;
    // The runtime may hold more than it reads now: the records after the
    // first of a chunked DIME envelope.
    const std::size_t held =
        (soap->mode & SOAP_ENC_DIME) ? std::max(soap->buflen, soap->dime.buflen) : soap->buflen;
    check->check(soap->buf + soap->bufidx, held - soap->bufidx);
    if (check->refusal != SOAP_OK)
        return soap->error = cutOff(soap, check->refusal);
    return soap_envelope_begin_in(soap);
}

int tavixAnswerRefusal(struct soap *soap)
{
    const AnswerCheck *check = checkOf(soap);
    return check ? check->refusal : SOAP_OK;
}
