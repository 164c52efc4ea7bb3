/*
 * Runs a separate decoder process over received packets and collects what it decodes, through
 * named files or through pipes. Either way WriteRecord lays the packets out, with a callback that
 * can stop it at the first failed write. The file route is DecodePackets, after which ReadY4m can
 * load the result; DecodePacketsEach parses the same picture layout while the process is still
 * running. There a feeder thread writes as the calling thread reads, because doing one after the
 * other could leave both processes waiting on full pipes.
 */
#include "tests/support/decoded_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/support/file_bytes.h"

extern char** environ;

namespace fs = std::filesystem;

namespace qmtest {

// Goes from the running program's own path up two levels, so /b/tests/t gives /b/tools/zprdecode.
// readlink adds no terminating zero, hence the string is built from the returned length. An
// unreadable link gives an empty path.
fs::path ZprdecodeToolPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return {};
  return fs::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() / "tools" / "zprdecode";
}

// The xor comes before the multiplication, so the position of a byte matters as well as its value.
// With n of 0 the result is the start value.
uint64_t PictureHash(const uint8_t* bytes, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h;
}

bool ReadY4m(const fs::path& path, Y4m* out) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const auto headerEnd = std::find(bytes.begin(), bytes.end(), '\n');
  if (headerEnd == bytes.end()) return false;
  const std::string header(bytes.begin(), headerEnd);
  if (std::sscanf(header.c_str(), "YUV4MPEG2 W%d H%d", &out->width, &out->height) != 2) return false;
  out->is422 = header.find("C422") != std::string::npos;
  const size_t luma = static_cast<size_t>(out->width) * out->height;
  // Chroma is two planes of half or a quarter of the luma size: 64x48 has 3072 luma bytes, so a
  // frame is 6144 bytes in 4:2:2 and 4608 otherwise.
  const size_t frame = luma + 2 * (out->is422 ? luma / 2 : luma / 4);
  size_t at = static_cast<size_t>(headerEnd - bytes.begin()) + 1;
  // Only whole pictures are taken. A cut-off last one ends the loop and the result is still true,
  // so callers must check how many pictures arrived.
  while (at + 6 + frame <= bytes.size()) {
    at += 6;  // "FRAME\n"
    out->lumas.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + luma));
    out->hashes.push_back(PictureHash(&bytes[at], frame));
    at += frame;
  }
  return true;
}

namespace {

// The record file's bytes, piece by piece: its header, then each packet behind its mark and length.
template <typename Write>
void WriteRecord(const std::vector<RxPacket>& packets, Write write) {
  const uint8_t header[12] = {'Z', 'P', 'R', 'M', 1, 0, 0, 0, 0, 0, 0, 0};
  if (!write(header, sizeof header)) return;
  for (const RxPacket& p : packets) {
    const uint32_t n = static_cast<uint32_t>(p.bytes.size());
    // The length is stored low byte first: a packet of 300 bytes (0x12C) is preceded by B6 2C 01
    // 00 00.
    const uint8_t mark[5] = {0xB6, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 24)};
    if (!write(mark, 5) || !write(p.bytes.data(), n)) return;
  }
}

// A pipe may accept only part of a buffer, so the loop goes on from where the last write stopped.
// An interrupted call is repeated, not taken as a failure.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly size bytes; false at the end of the output.
bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void WriteRecordFile(const fs::path& path, const std::vector<RxPacket>& packets) {
  std::ofstream f(path, std::ios::binary);
  WriteRecord(packets, [&](const void* data, size_t size) {
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The stream's state is the callback's result, which makes WriteRecord stop at the first write
    // that fails.
    return static_cast<bool>(f);
  });
}

bool DecodePacketsEach(const std::vector<RxPacket>& packets, const DecodedPictureVisitor& visit, Y4m* header) {
  // The tool reads its record from standard input and writes its pictures to descriptor 3.
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the tool; the copies made by dup2 below lose
  // the flag and survive as 0 and 3. If the tool inherited in[1], it would hold its own input open
  // and never see the end of it.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string tool = ZprdecodeToolPath().string();
  char* const argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("/dev/stdin"),
                        const_cast<char*>("/dev/fd/3"), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the ends that the tool uses. An open out[1] here would keep the reads
  // below from ever seeing the end of output, and an open in[0] would keep the feeder's writes
  // from failing once the tool is gone.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  // The record goes in while the pictures come out. A tool that ends early makes the writes fail: the
  // feeding thread blocks SIGPIPE, which would end the test program.
  std::thread feeder([&packets, fd = in[1]] {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // With the signal blocked in this thread, a write to a closed pipe returns an error instead,
    // WriteAll gives false and WriteRecord stops.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    WriteRecord(packets, [fd](const void* data, size_t size) {
      return WriteAll(fd, static_cast<const uint8_t*>(data), size);
    });
    // Closing the last write end is what tells the tool that the record is complete.
    close(fd);
  });
  bool ok = false;
  std::string line;
  // One byte is read at a time so that nothing after the newline is consumed; the next read must
  // begin exactly at the first frame mark.
  for (char c; ReadAll(out[0], reinterpret_cast<uint8_t*>(&c), 1) && c != '\n';) line += c;
  if (std::sscanf(line.c_str(), "YUV4MPEG2 W%d H%d", &header->width, &header->height) == 2 && header->width > 0 &&
      header->height > 0) {
    header->is422 = line.find("C422") != std::string::npos;
    const size_t luma = static_cast<size_t>(header->width) * header->height;
    std::vector<uint8_t> frame(luma + 2 * (header->is422 ? luma / 2 : luma / 4));
    uint8_t mark[6];
    // Any other mark, such as the header of a second stream, ends the loop, and so does a partial
    // picture. The same buffer is refilled for each picture, which is why visitors may not keep
    // the pointer.
    while (ReadAll(out[0], mark, sizeof mark) && std::memcmp(mark, "FRAME\n", 6) == 0 &&
           ReadAll(out[0], frame.data(), frame.size()))
      visit(frame.data(), header->width, header->height);
    ok = true;
  }
  close(out[0]);  // a tool still writing ends on the closed pipe
  // The join has to follow the close above: a tool stuck writing pictures would stop reading its
  // input, and the feeder would then never finish. It must also precede the return, since the
  // thread refers to the caller's packets.
  feeder.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool ended by a signal has not exited normally, so it counts as a failure even if pictures
  // were already visited.
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool DecodePackets(const std::vector<RxPacket>& packets, const fs::path& record, const fs::path& y4m) {
  WriteRecordFile(record, packets);
  const std::string cmd = ZprdecodeToolPath().string() + " " + record.string() + " " + y4m.string() + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// Each picture has its own pitch, so a padded plane can be compared with a tight one. Equal
// pictures have no finite PSNR and get 99; a difference of 1 in every sample gives a mean square
// of 1 and about 48.13 dB.
double LumaPsnr(const uint8_t* a, const uint8_t* b, int32_t width, int32_t rows, int32_t pitchA, int32_t pitchB) {
  double sum = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const double d = static_cast<double>(a[static_cast<int64_t>(r) * pitchA + c]) - b[static_cast<int64_t>(r) * pitchB + c];
      sum += d * d;
    }
  const double mse = sum / (static_cast<double>(width) * rows);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qmtest
