// A library without REALPluginMain.
extern "C" int NotAPlugin() {
  return 1;
}
