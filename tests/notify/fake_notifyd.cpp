// A stand-in for the desktop's notification service, for the tests: it owns
// org.freedesktop.Notifications on the bus at ADDRESS and writes one line per
// call it gets to RECORD, its first line "ready" once it owns the name.
//
// Usage: fake_notifyd ADDRESS RECORD [--hang] [--markup]
//   --hang    read every call but answer none, as a service that hangs
//   --markup  say that the body is read as markup
//
// A line is the call's fields separated by tabs, with tab, newline and
// backslash written \t, \n and \\:
//   Notify APP REPLACES ICON SUMMARY BODY ACTIONS URGENCY TIMEOUT
//   (ACTIONS the number of strings, URGENCY -1 without the hint)
// and, for any other call of the interface, its member name alone.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";

struct State {
  FILE* record;
  bool hang;
  bool markup;
  uint32_t next_id;
};

std::string escaped(const char* s) {
  std::string out;
  for (; *s != '\0'; ++s) {
    if (*s == '\t') {
      out += "\\t";
    } else if (*s == '\n') {
      out += "\\n";
    } else if (*s == '\\') {
      out += "\\\\";
    } else {
      out += *s;
    }
  }
  return out;
}

// The fields of a Notify call as one line; false when they do not read.
bool read_notify(sd_bus_message* m, std::string* line) {
  const char* app = nullptr;
  uint32_t replaces = 0;
  const char* icon = nullptr;
  const char* summary = nullptr;
  const char* body = nullptr;
  if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return false;
  int actions = 0;
  if (sd_bus_message_enter_container(m, 'a', "s") < 0) return false;
  const char* action = nullptr;
  while (sd_bus_message_read(m, "s", &action) > 0) ++actions;
  if (sd_bus_message_exit_container(m) < 0) return false;
  int urgency = -1;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return false;
    if (std::strcmp(key, "urgency") == 0) {
      uint8_t level = 0;
      if (sd_bus_message_read(m, "v", "y", &level) < 0) return false;
      urgency = level;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  if (sd_bus_message_exit_container(m) < 0) return false;
  int32_t timeout = 0;
  if (sd_bus_message_read(m, "i", &timeout) < 0) return false;
  *line = "Notify\t" + escaped(app) + "\t" + std::to_string(replaces) + "\t" + escaped(icon) +
          "\t" + escaped(summary) + "\t" + escaped(body) + "\t" + std::to_string(actions) + "\t" +
          std::to_string(urgency) + "\t" + std::to_string(timeout);
  return true;
}

int reply_capabilities(sd_bus_message* m, bool markup) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) {
    r = markup ? sd_bus_message_append(reply, "as", 2, "body", "body-markup")
               : sd_bus_message_append(reply, "as", 1, "body");
  }
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int on_message(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto* st = static_cast<State*>(userdata);
  if (!sd_bus_message_is_method_call(m, SERVICE, nullptr)) return 0;
  const char* member = sd_bus_message_get_member(m);
  std::string line = member;
  const bool notify = std::strcmp(member, "Notify") == 0;
  if (notify && !read_notify(m, &line)) line = "Notify\tunreadable";
  std::fprintf(st->record, "%s\n", line.c_str());
  std::fflush(st->record);
  if (st->hang) return 1;
  if (notify) {
    sd_bus_reply_method_return(m, "u", st->next_id++);
  } else if (std::strcmp(member, "GetCapabilities") == 0) {
    reply_capabilities(m, st->markup);
  } else if (std::strcmp(member, "GetServerInformation") == 0) {
    sd_bus_reply_method_return(m, "ssss", "fake_notifyd", "quivet tests", "1", "1.2");
  } else {
    sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_METHOD, "no method %s", member);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake_notifyd ADDRESS RECORD [--hang] [--markup]\n");
    return 2;
  }
  State st{nullptr, false, false, 1};
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hang") == 0) st.hang = true;
    if (std::strcmp(argv[i], "--markup") == 0) st.markup = true;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    std::fprintf(stderr, "fake_notifyd: cannot connect to %s\n", argv[1]);
    return 1;
  }
  if (sd_bus_add_filter(bus, nullptr, on_message, &st) < 0 ||
      sd_bus_request_name(bus, SERVICE, 0) < 0) {
    std::fprintf(stderr, "fake_notifyd: cannot own %s\n", SERVICE);
    return 1;
  }
  st.record = std::fopen(argv[2], "a");
  if (st.record == nullptr) return 1;
  std::fprintf(st.record, "ready\n");
  std::fflush(st.record);
  // Until the bus goes away, or a signal ends it.
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  std::fclose(st.record);
  sd_bus_unref(bus);
  return 0;
}
