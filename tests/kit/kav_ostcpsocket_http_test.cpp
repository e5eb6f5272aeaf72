#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kav_ostcpsocket.h"
#include "loopback_peer.h"
#include "report_capture.h"

namespace {

using kav::kavOsTcpSocket;
using kavtest::LoopbackPeer;
using kavtest::ReportCapture;

const std::string kAgent = "User-Agent: Mozilla/5.0 (compatible; Konqueror/3.2; Linux) (KHTML, like Gecko)\r\n";
const int kTimeOutMs = 3000;

std::string GetRequest(const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.0 \r\n" + kAgent + "Host: " + host + "\r\n\r\n";
}

// ---- answers ---------------------------------------------------------------------

struct AnswerCase {
  const char* what;
  std::string answer;  // bytes the server sends before closing
  int result;
  std::string body;     // what PostUrl returns
  const char* getBody;  // what GetUrl returns when it differs (chunked answers), else null
};

// Each answer goes through both operations: they read the header and the body
// alike, but only the form post joins the chunks of a chunked answer.
class HttpAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HttpAnswer, BodyIsWhatTheServerMeant) {
  const AnswerCase& c = GetParam();
  for (bool post : {false, true}) {
    SCOPED_TRACE(post ? "PostUrl" : "GetUrl");
    ReportCapture reports;
    LoopbackPeer server;
    server.Accept().ReadHttpRequest().Send(c.answer).Close().Start();
    std::string out = "stale";
    const std::map<std::string, std::string> fields;
    const int result =
        post ? kavOsTcpSocket::PostUrl(&out, server.Address(), "/a/b?c=d", "", "t", &fields, false, kTimeOutMs)
             : kavOsTcpSocket::GetUrl(&out, server.Address(), "/a/b?c=d", false, kTimeOutMs);
    EXPECT_EQ(result, c.result) << reports.All();
    const std::string expected = (!post && c.getBody != nullptr) ? std::string(c.getBody) : c.body;
    if (c.result == 0) {
      EXPECT_TRUE(out == expected) << "got [" << out << "]";
    }
    ASSERT_TRUE(server.Join());
    if (!post) {
      EXPECT_EQ(server.Received(), GetRequest("/a/b?c=d", server.Address()));
    }
  }
}

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.what; }

const std::string kOk = "HTTP/1.0 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpAnswer,
    ::testing::Values(
        AnswerCase{"content length", kOk + "Content-Length: 5\r\nServer: t\r\n\r\nhello", 0, "hello", nullptr},
        AnswerCase{"content length in another case", kOk + "content-length:3\r\n\r\nabcdef", 0, "abc", nullptr},
        AnswerCase{"no length: until the server closes", kOk + "Server: t\r\n\r\nuntil\r\n\r\nclose", 0,
                   "until\r\n\r\nclose", nullptr},
        AnswerCase{"no length, empty body", kOk + "\r\n", 0, "", nullptr},
        AnswerCase{"binary body", kOk + "Content-Length: 4\r\n\r\n" + std::string("\0\r\n\xff", 4), 0,
                   std::string("\0\r\n\xff", 4), nullptr},
        // Lines ending in LF alone: only four CR or LF bytes in a row end the
        // header, and a length line needs its CR LF to be read.
        AnswerCase{"LF-only header ends after four line ends", "HTTP/1.0 200 OK\nServer: t\n\n\n\nabc\n\ndef", 0,
                   "abc\n\ndef", nullptr},
        AnswerCase{"LF-only header with a blank line runs on to the close",
                   "HTTP/1.0 200 OK\nContent-Length: 4\n\nbody", 0, "", nullptr},
        AnswerCase{"mixed CR and LF end the header", "HTTP/1.0 200 OK\nServer: t\n\r\n\rbody", 0, "body", nullptr},
        AnswerCase{"short header: closed inside the header", "HTTP/1.0 200 OK\r\nServer", 0, "", nullptr},
        AnswerCase{"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n",
                   0, "hello, world", "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n"},
        AnswerCase{"chunked with extensions, upper-case hex, LF-only lines",
                   "HTTP/1.1 200 OK\r\ntransfer-encoding:  Chunked \r\n\r\nA;x=y\nabcdefghij\n1\nk\n0\n\n", 0,
                   "abcdefghijk", "A;x=y\nabcdefghij\n1\nk\n0\n\n"},
        AnswerCase{"chunked, first chunk empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0,
                   "", "0\r\n\r\n"},
        AnswerCase{"chunked, cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n9\r\nabc", 0,
                   "helloabc", "5\r\nhello\r\n9\r\nabc"},
        AnswerCase{"chunked body without any line is kept", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nraw",
                   0, "raw", nullptr},
        AnswerCase{"body shorter than its length", kOk + "Content-Length: 10\r\n\r\nabc", 10, "", nullptr},
        AnswerCase{"length beyond the cap", kOk + "Content-Length: 67108865\r\n\r\nabc", 10, "", nullptr},
        AnswerCase{"length beyond 32 bits", kOk + "Content-Length: 4294967301\r\n\r\nabcde", 10, "", nullptr}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(HttpAnswerErrors, ShortBodyAndOversizedLengthAreReportedWithTheLengthText) {
  struct Case {
    std::string lengthLine;
    std::string message;
  } cases[] = {
      {"Content-Length: 10", "Can not receive  10 bytes"},
      {"Content-Length: 67108865", "Can not receive  67108865 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lengthLine);
    ReportCapture reports;
    LoopbackPeer server;
    server.Accept().ReadHttpRequest().Send(kOk + c.lengthLine + "\r\n\r\nabc").Close().Start();
    std::string out;
    EXPECT_EQ(kavOsTcpSocket::GetUrl(&out, server.Address(), "/", false, kTimeOutMs), 10);
    EXPECT_TRUE(reports.Saw(c.message, "kav::kavOsTcpSocket::GetUrl")) << reports.All();
    EXPECT_LE(out.size(), 10u) << "no allocation of the announced size";
    ASSERT_TRUE(server.Join());
  }
}

TEST(HttpAnswerErrors, HeaderThatNeverEndsIsRefused) {
  ReportCapture reports;
  LoopbackPeer server;
  // Far more than any header, without a single line end; the client gives
  // up part-way, so the server's send may fail.
  server.Accept().ReadHttpRequest().Send(kOk + "X: " + std::string(200 * 1024, 'x')).Close().Start();
  std::string out;
  EXPECT_EQ(kavOsTcpSocket::GetUrl(&out, server.Address(), "/", false, kTimeOutMs), 10);
  EXPECT_TRUE(reports.Saw("Can not receive header")) << reports.All();
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(server.Join());
}

TEST(HttpAnswerErrors, SilentServerEndsTheBodyAtTheTimeOut) {
  LoopbackPeer server;
  server.Accept().ReadHttpRequest().Send(kOk + "\r\npartial").WaitGate().Start();
  std::string out;
  const int ms = 300;
  EXPECT_EQ(kavOsTcpSocket::GetUrl(&out, server.Address(), "/", false, ms), 0);
  EXPECT_EQ(out, "partial");
  server.OpenGate();
  ASSERT_TRUE(server.Join());
}

TEST(HttpAnswerErrors, UnreachableServerAndNullOutputs) {
  ReportCapture reports;
  kavtest::RefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());
  std::string out = "stale";
  EXPECT_EQ(kavOsTcpSocket::GetUrl(&out, refusing.Address(), "/", false, kTimeOutMs), 10);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(reports.Saw("Can not open socket", "kav::kavOsTcpSocket::GetUrl")) << reports.All();

  std::map<std::string, std::string> fields;
  EXPECT_EQ(kavOsTcpSocket::PostUrl(&out, refusing.Address(), "/", "", "text/plain", &fields, false, kTimeOutMs), 10);
  EXPECT_TRUE(reports.Saw("Can not open socket", "kav::kavOsTcpSocket::PostUrl")) << reports.All();

  EXPECT_EQ(kavOsTcpSocket::GetUrl(nullptr, "127.0.0.1", "/", false, kTimeOutMs), 7);
  EXPECT_EQ(kavOsTcpSocket::PostUrl(nullptr, "127.0.0.1", "/", "", "", &fields, false, kTimeOutMs), 7);
  EXPECT_TRUE(reports.Saw("o_url == 0")) << reports.All();
  out = "stale";
  EXPECT_EQ(kavOsTcpSocket::PostUrl(&out, "127.0.0.1", "/", "", "", nullptr, false, kTimeOutMs), 7);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(reports.Saw("pPostData == 0")) << reports.All();
}

// ---- requests --------------------------------------------------------------------

TEST(HttpRequest, PostSendsExactBytes) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> fields;
    std::string authorisation;
    std::string contentType;
    std::string expectedTail;  // everything after the Host line
  } cases[] = {
      {"fields in key order with Basic authorisation",
       {{"b", "2"}, {"a", "1"}},
       "user:pass",
       "application/x-www-form-urlencoded",
       "Authorization: Basic dXNlcjpwYXNz\r\nContent-type: application/x-www-form-urlencoded\r\n"
       "Content-length: 7\r\n\r\na=1&b=2"},
      {"no fields, no authorisation", {}, "", "text/plain", "Content-type: text/plain\r\nContent-length: 0\r\n\r\n"},
      {"values go unescaped",
       {{"q", "a b&c"}},
       "Aladdin:open sesame",
       "x",
       "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nContent-type: x\r\nContent-length: 7\r\n\r\nq=a b&c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPeer server;
    server.Accept().ReadHttpRequest().Send(kOk + "Content-Length: 2\r\n\r\nok").Close().Start();
    std::string out;
    EXPECT_EQ(kavOsTcpSocket::PostUrl(&out, server.Address(), "/form", c.authorisation, c.contentType, &c.fields,
                                      false, kTimeOutMs),
              0);
    EXPECT_EQ(out, "ok");
    ASSERT_TRUE(server.Join());
    EXPECT_EQ(server.Received(),
              "POST /form HTTP/1.0\r\n" + kAgent + "Host: " + server.Address() + "\r\n" + c.expectedTail);
  }
}

TEST(HttpRequest, HeaderGoesAfterTheBodyForGetAndBeforeItForPost) {
  const std::string header = kOk + "Content-Length: 4\r\n\r\n";
  {
    LoopbackPeer server;
    server.Accept().ReadHttpRequest().Send(header + "body").Close().Start();
    std::string out;
    EXPECT_EQ(kavOsTcpSocket::GetUrl(&out, server.Address(), "/", true, kTimeOutMs), 0);
    EXPECT_EQ(out, "body" + header);
    ASSERT_TRUE(server.Join());
  }
  {
    LoopbackPeer server;
    server.Accept().ReadHttpRequest().Send(header + "body").Close().Start();
    std::string out;
    std::map<std::string, std::string> fields{{"k", "v"}};
    EXPECT_EQ(kavOsTcpSocket::PostUrl(&out, server.Address(), "/", "", "t", &fields, true, kTimeOutMs), 0);
    EXPECT_EQ(out, header + "body");
    ASSERT_TRUE(server.Join());
  }
}

TEST(HttpRequest, ChunkedPostAnswerIsJoinedWholeAndArrivesInPieces) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
      "0\r\n\r\n";
  LoopbackPeer server;
  server.Accept().ReadHttpRequest().SendInPieces(answer, 11, 5).Close().Start();
  std::string out;
  std::map<std::string, std::string> fields{{"a", "1"}};
  EXPECT_EQ(kavOsTcpSocket::PostUrl(&out, server.Address(), "/", "", "t", &fields, false, kTimeOutMs), 0);
  EXPECT_EQ(out, "Wikipedia in\r\n\r\nchunks.");
  ASSERT_TRUE(server.Join());
}

}  // namespace
