// A module that loads but lacks the WebSocket transport's entry, as a module left over from a
// build with another request layout would: it exports an entry of another name only.
extern "C" [[gnu::visibility("default")]] int kelvoro_websocket_transport_v0() {
    return 0;
}
