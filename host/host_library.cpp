// Anchors the host library so it exists before its first module lands.
namespace kestrivel_host_anchor {
int anchor = 0;
}
