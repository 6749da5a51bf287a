// Keeps the stand-in library non-empty when no stand-in is needed.
namespace rt_stubs_anchor {
int anchor = 0;
}
