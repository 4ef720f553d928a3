// The remote method command against a peer that answers as scripted here, for answers the real
// server never gives.
#include "client/server_method_command.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <functional>
#include <thread>

#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "test_server.h"

namespace kavix::testing {
namespace {

// Serves one connection on loopback: the transport's greeting and authentication, then each
// request's answer from `answer`.
class ScriptedPeer {
  public:
    using Script = std::function<protocol::AnswerBody(const protocol::RequestBody&)>;
    explicit ScriptedPeer(Script answer)
        : answer_(std::move(answer)),
          acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}),
          thread_([this] { serve(); }) {}
    // The client must be gone by now. A peer that never got one is woken by a connection that
    // closes at once.
    ~ScriptedPeer() {
        {
            asio::error_code ignored;
            asio::ip::tcp::socket poke(context_);
            poke.connect(acceptor_.local_endpoint(), ignored);
        }
        thread_.join();
    }

    client::ConnectionOptions options() const {
        client::ConnectionOptions o;
        o.port = acceptor_.local_endpoint().port();
        o.user = kUser;
        o.password = kPassword;
        o.cipherKey = kCipherKey;
        return o;
    }

  private:
    void serve() {
        asio::error_code ec;
        acceptor_.accept(socket_, ec);
        if (ec) return;
        protocol::ServerCodec codec({kCipherKey});
        asio::write(socket_, asio::buffer(codec.greeting()), ec);
        std::uint8_t buffer[4096];
        while (!ec) {
            const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
            if (ec) return;
            codec.feed(protocol::ByteView(buffer, n));
            while (auto request = codec.nextRequest()) {
                protocol::AnswerBody body =
                    std::holds_alternative<protocol::Authenticate>(request->body)
                        ? protocol::AnswerBody{protocol::Accepted{}}
                        : answer_(request->body);
                asio::write(socket_, asio::buffer(codec.encode({request->sequence, body})), ec);
            }
        }
    }

    Script answer_;
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_{context_};
    std::thread thread_;
};

// An answer short of the method's outputs is an error, never the outputs of the call before.
TEST(ServerMethodCommand, AnAnswerWithoutValuesIsRefused) {
    int calls = 0;
    ScriptedPeer peer([&](const protocol::RequestBody& request) -> protocol::AnswerBody {
        if (std::holds_alternative<protocol::GetMethodParameters>(request)) {
            return protocol::ParameterList{
                {{"text", ValueType::String, 0, protocol::ParamDirection::Input, Value()},
                 {"ReturnParameter", ValueType::String, 0, protocol::ParamDirection::Result,
                  Value()}}};
        }
        return ++calls == 1 ? protocol::ValueList{{Value("first")}} : protocol::ValueList{};
    });
    client::ClientConnection connection;
    connection.open(peer.options());
    client::ServerMethodCommand command(connection);
    command.Text = "TServerMethods1.Echo";
    command.Prepare();
    command.setInput(0, Value("a"));
    command.ExecuteUpdate();
    EXPECT_EQ(command.resultString(1), "first");
    try {
        command.ExecuteUpdate();
        ADD_FAILURE() << "took an answer without values";
    } catch (const EProtocolError& e) {
        EXPECT_NE(std::string(e.what()).find("TServerMethods1.Echo"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(connection.connected());
}

}  // namespace
}  // namespace kavix::testing
