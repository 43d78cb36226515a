// The writers of the service's structures: a null text child is left out
// altogether, an empty one is written with start and end tag, so that any
// reader of the message can tell the two apart.
#include "remote/soap/service/SoapContextDeleter.h"
#include "soapH.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// What `Write` makes of a structure whose text member holds `text`: the
// content of the structure's element.
template <typename Structure, char *Structure::*Text,
          int (*Write)(struct soap *, const Structure *)>
QByteArray writtenContent(const char *element, const char *text)
{
    SoapContextPtr soap(soap_new());
    Structure structure {};
    structure.*Text = const_cast<char *>(text);
    std::ostringstream out;
    soap->os = &out;
    const int status = Write(soap.get(), &structure);
    soap->os = nullptr;
    if (status != SOAP_OK)
        return "status " + QByteArray::number(status);
    const QByteArray xml = QByteArray::fromStdString(out.str());
    const QByteArray end = QByteArray("</") + element + '>';
    const qsizetype start = xml.indexOf(QByteArray("<") + element);
    const qsizetype contentStart = start < 0 ? -1 : xml.indexOf('>', start) + 1;
    const qsizetype contentEnd = xml.lastIndexOf(end);
    if (contentStart <= 0 || contentEnd < contentStart)
        return "not found in " + xml;
    return xml.mid(contentStart, contentEnd - contentStart);
}

struct TextCase
{
    const char *name;
    const char *element;
    const char *child;
    QByteArray (*content)(const char *element, const char *text);
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

class TextChild : public ::testing::TestWithParam<TextCase>
{
protected:
    std::string content(const char *text) const
    {
        return GetParam().content(GetParam().element, text).toStdString();
    }
    std::string child(const std::string &text) const
    {
        const std::string name = GetParam().child;
        return '<' + name + '>' + text + "</" + name + '>';
    }
};

TEST_P(TextChild, NullIsLeftOutEmptyIsWrittenWithBothTags)
{
    EXPECT_EQ(content(nullptr), "") << "no element, not even an empty or nil one";
    EXPECT_EQ(content(""), child(""));
    EXPECT_EQ(content("v 1"), child("v 1"));
}

INSTANTIATE_TEST_SUITE_P(
    Structures, TextChild,
    ::testing::Values(
        // A request structure: its name is also the operation's, hence "struct".
        TextCase {"FileVersionRequest", "tavix:file-version", "fileStr",
                  writtenContent<struct tavix__file_version, &tavix__file_version::fileStr,
                                 soap_write_tavix__file_version>},
        TextCase {"Scan", "tavix:scanResponse", "serverID",
                  writtenContent<tavix__scanResponse, &tavix__scanResponse::serverID,
                                 soap_write_tavix__scanResponse>},
        TextCase {
            "SessionPreNew", "tavix:session-preNewResponse", "response",
            writtenContent<tavix__session_preNewResponse, &tavix__session_preNewResponse::response,
                           soap_write_tavix__session_preNewResponse>},
        TextCase {"SessionNew", "tavix:session-newResponse", "ip",
                  writtenContent<tavix__session_newResponse, &tavix__session_newResponse::ip,
                                 soap_write_tavix__session_newResponse>},
        TextCase {
            "AgentCommand1", "tavix:agent-command1Response", "result",
            writtenContent<tavix__agent_command1Response, &tavix__agent_command1Response::result,
                           soap_write_tavix__agent_command1Response>},
        TextCase {"FileGet", "tavix:file-getResponse", "checksum",
                  writtenContent<tavix__file_getResponse, &tavix__file_getResponse::checksum,
                                 soap_write_tavix__file_getResponse>},
        TextCase {"FileVersion", "tavix:file-versionResponse", "ver",
                  writtenContent<tavix__file_versionResponse, &tavix__file_versionResponse::ver,
                                 soap_write_tavix__file_versionResponse>},
        TextCase {"MessageSession", "tavixMsg:sessionResponse", "result",
                  writtenContent<tavixMsg__sessionResponse, &tavixMsg__sessionResponse::result,
                                 soap_write_tavixMsg__sessionResponse>},
        TextCase {"MessageAgent", "tavixMsg:agentResponse", "result",
                  writtenContent<tavixMsg__agentResponse, &tavixMsg__agentResponse::result,
                                 soap_write_tavixMsg__agentResponse>}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

} // namespace
