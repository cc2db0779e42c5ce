#include <portaudio.h>

#include <cstdio>

int main() {
  std::printf("This is Travox 4.2.010.11 BETA013/build d5dc9622.\n");
  std::printf("%s\n\n", Pa_GetVersionText());
  std::fflush(stdout);
  return 0;
}
