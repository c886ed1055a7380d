/*
 * Carries fixed-size packets over a socket, with open descriptors attached as SCM_RIGHTS control
 * data. Both senders fill a LauncherPacket and share one sendmsg routine; the receiver writes into
 * the caller's packet and passes on or closes the descriptors that came with it. The struct
 * travels as raw memory, so both ends must agree on its layout.
 */
#include "host/process/launcher_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvak::host {

namespace {

bool SendMessage(int socket, LauncherPacket packet, const int* fds, int count) {
  struct iovec data = {&packet, sizeof packet};
  alignas(struct cmsghdr) char buffer[CMSG_SPACE(3 * sizeof(int))] = {};
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (count > 0 && count <= 3) {
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(int);
    message.msg_control = buffer;
    // The padded size goes here and the unpadded one in cmsg_len, from which the receiver works
    // out the count: on 64-bit Linux three descriptors give 32 and 28.
    message.msg_controllen = CMSG_SPACE(bytes);
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(bytes);
    std::memcpy(CMSG_DATA(header), fds, bytes);
  }
  // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE.
  return sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof packet);
}

}  // namespace

bool SendPacket(int socket, char type, std::int32_t value, const int* fds, int count) {
  return SendMessage(socket, {type, value}, fds, count);
}

bool SendRun(int socket, const int fds[3], std::optional<std::uint64_t> seed) {
  // The flag keeps a seed of 0 apart from no seed.
  return SendMessage(socket, {kLauncherRun, 0, seed.has_value(), seed.value_or(0)}, fds, 3);
}

int ReceivePacket(int socket, LauncherPacket* packet, bool wait, int fds[3], int* fdCount) {
  struct iovec data = {packet, sizeof *packet};
  alignas(struct cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
  } while (n < 0 && errno == EINTR && wait);
  // Returns before fdCount is written, so on 0 the caller's count is unchanged.
  if (n < 0 && !wait && (errno == EAGAIN || errno == EINTR)) return 0;
  if (fdCount != nullptr) *fdCount = 0;
  // Descriptors that came along are taken, or closed: never left open by accident.
  if (n > 0) {
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const int count = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
      for (int i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(header) + static_cast<std::size_t>(i) * sizeof(int), sizeof fd);
        if (fds != nullptr && fdCount != nullptr && *fdCount < 3) {
          fds[(*fdCount)++] = fd;
        } else {
          close(fd);
        }
      }
    }
  }
  // The end of the socket (n is 0) and a packet of another size both give -1.
  return n == static_cast<ssize_t>(sizeof *packet) ? 1 : -1;
}

}  // namespace morvak::host
