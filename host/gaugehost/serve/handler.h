/*
 * The live panel's HTTP answers as a function of a request record: what the server passes on from
 * a connection goes in, the answer comes out, and the live panel changes only through its own
 * calls. The server, the tests and the fuzz harness all call `handle`; none of them needs a socket.
 *
 * The rules every request meets before anything else: its Host header names this server (a page
 * of another site that rebinds its name to this machine is refused), an Origin, where a browser
 * sends one, is this server's own, and a change comes only as a POST of a JSON object of at most
 * `max_body` bytes, with Content-Type application/json (which a page of another site cannot send
 * here without this server's consent).
 */
#pragma once

#include "live.h"

#include <string>
#include <utility>
#include <vector>

namespace serve {

constexpr size_t max_body = 64 * 1024;

struct Request {
    std::string method;                                     /* "GET", "POST", ... */
    std::string path;                                       /* without the query */
    std::vector<std::pair<std::string, std::string>> query; /* its fields, decoded, in order */
    std::string host;                                       /* the Host header; empty when there is none */
    std::string origin;                                     /* the Origin header; empty when there is none */
    std::string content_type;
    std::string body;
};

struct Response {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool events = false; /* the request opens the event stream: the server carries it on */
};

/* The names this server answers to: each of these hosts with the port. */
struct Site {
    std::vector<std::string>
        hosts; /* the address listened on first: "127.0.0.1:8018", "localhost:8018", ... */
    /* Listening on every address (0.0.0.0 or ::): any IP address with the port is this server's
     * name too. A name that is not an address never is, so a page of another site that rebinds its
     * name to this machine is still refused. */
    bool any_address = false;
    int port = 0;
};

/* The address listened on and the loopback names, each with the port. */
Site site_for(const std::string& listen, int port);

class Editor;

/* `editor`, when the panel file is served for editing, answers the routes under /edit/. */
Response handle(const Request& request, Live& live, const Site& site, Editor* editor = nullptr);

/* For the routes of other files (the panel editor's): an answer that no cache keeps, an error as
 * every route says one, and a change's body checked as every change's is (a JSON object sent as
 * such, within the size and depth every change keeps to), false with the answer refusing it. */
Response plain_answer(int status, const std::string& content_type, std::string body);
Response error_answer(int status, const std::string& message);
bool change_body(const Request& request, Response& refused);

/* Which run of this server answers: made once a process, so that a page can tell a server started
 * anew on the same port (whose changes count from 0 again) from the one it had. */
const std::string& server_identity();
/* The site's rules alone: false with the refusal for a request they keep out. */
bool admitted(const Request& request, const Site& site, Response& refused);
/* The headers every answer carries. */
void add_common_headers(Response& response);
/* The answer to a request the rules let through, from the live panel. */
Response route(const Request& request, Live& live);

/* The state as the page reads it, one line of JSON: the answer to GET /state, to every change and
 * the data of each event. */
std::string state_json(const State& state);

/* One event of the stream: the state, or a keep-alive comment when `state` is null. */
std::string event_text(const State* state);

} // namespace serve
