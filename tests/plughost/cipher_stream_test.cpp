// The encrypt and decrypt commands' stream fed as the command feeds it: one host
// string refilled in place for every whole piece, the rest as bytes.
#include "plughost/cipher_stream.h"

#include <cstring>
#include <random>
#include <string>

#include "plughost/files.h"
#include "tests/support/host_test.h"

namespace plughost {
namespace {

class CipherStreamTest : public host::HostTest {
 protected:
  void SetUp() override { LoadOrFail("ciphercore"); }

  host::Owned Cipher() {
    host::Owned key{host.NewString("a key of sixteen")}, iv{host.NewString("8 bytes!")};
    return host::Owned{
        host::New("BlowfishCBC", "Constructor(key as String,iv as String)", key.get(), iv.get())};
  }

  // Streams bytes through a new cipher in pieces of piece bytes, refilling one
  // host string for each whole piece.
  std::string Through(bool encrypt, const std::string& bytes, size_t piece) {
    host::Owned cipher = Cipher();
    CipherStream stream(cipher.get(), encrypt);
    std::string out;
    const CipherStream::Sink sink = [&out](std::string_view given) { out += given; };
    host::Owned buffer{host.NewString(std::string(piece, '\0'))};
    char* refill = host.WritableStringBytes(buffer.get());
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      if (n == piece) {
        std::memcpy(refill, bytes.data() + at, n);
        stream.Feed(buffer.get(), sink);
      } else {
        stream.Feed(bytes.data() + at, n, sink);
      }
    }
    stream.Finish("input", sink);
    return out;
  }
};

TEST_F(CipherStreamTest, PiecesThroughOneRefilledStringGiveWhatOneCallGives) {
  std::mt19937 random(5);
  std::string message(100003, '\0');
  for (char& c : message) c = static_cast<char>(random());
  const std::string sealed = Through(true, message, message.size() + 1);  // one piece of bytes
  EXPECT_EQ(sealed.size(), 100008u);
  for (const size_t piece : {size_t{8}, size_t{4096}, size_t{65536}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Through(true, message, piece), sealed);
    EXPECT_EQ(Through(false, sealed, piece), message);
  }
}

// A result the cipher cannot make (the host out of memory) stops the stream
// rather than leaving a hole in the output.
TEST_F(CipherStreamTest, AResultTheCipherCannotMakeIsAnError) {
  host::Owned cipher = Cipher();
  CipherStream stream(cipher.get(), true);
  const CipherStream::Sink sink = [](std::string_view) {};
  host.FailAllocation(2);  // the input string, then the result
  EXPECT_THROW(stream.Feed("sixteen bytes!!!", 16, sink), CommandError);
  host.FailAllocation(0);
}

}  // namespace
}  // namespace plughost
