// The flat and textured vertex layouts and the buffers batches stream their vertices into: one
// buffer per layout, allocated once, filled as a ring. A buffer allocated for each batch cost
// llvmpipe a fresh heap block, and a page fault on each of its pages, at every flush.
#include "render/opengl/gl_internal.h"

namespace {

// a_pos, a_col.
constexpr int kFlatComponents[] = {2, 4};
// a_pos, a_uv, a_col, a_tpage, a_clut, a_depth, a_raw, a_limits, a_semi, a_q, a_twin, a_hd_source,
// a_hd_mode, a_filter.
constexpr int kTexComponents[] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1, 1, 4, 1, 1};

struct VertexStream {
    GLuint* vao;
    GLuint* vbo;
    const int* components;
    int attributes;
    int stride;  // bytes a vertex
    // A few full batches, so that a driver drawing later rarely meets its own
    // vertices overwritten.
    GLsizeiptr capacity;
    GLsizeiptr at = 0;        // the next free byte
    GLsizeiptr pointed = -1;  // where the attributes point
};

VertexStream s_streams[2] = {
    {&s_geo_vao, &s_geo_vbo, kFlatComponents, 2, kFlatFloats * 4, 4 * GLsizeiptr(kBatchMax) * kFlatFloats * 4},
    {&s_tex_vao, &s_tex_vbo, kTexComponents, 14, kTexFloats * 4, 4 * GLsizeiptr(kBatchMax) * kTexFloats * 4},
};

// The array bound and its buffer on GL_ARRAY_BUFFER.
void point_attributes(VertexStream& s, GLsizeiptr offset) {
    GLsizeiptr at = offset;
    for (int i = 0; i < s.attributes; i++) {
        glVertexAttribPointer(GLuint(i), s.components[i], GL_FLOAT, GL_FALSE, s.stride,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(at)));
        at += s.components[i] * 4;
    }
    s.pointed = offset;
}

}  // namespace

void vertex_streams_create() {
    for (VertexStream& s : s_streams) {
        glGenVertexArrays(1, s.vao);
        glGenBuffers(1, s.vbo);
        glBindVertexArray(*s.vao);
        glBindBuffer(GL_ARRAY_BUFFER, *s.vbo);
        glBufferData(GL_ARRAY_BUFFER, s.capacity, nullptr, GL_STREAM_DRAW);
        for (int i = 0; i < s.attributes; i++) glEnableVertexAttribArray(GLuint(i));
        point_attributes(s, 0);
        s.at = 0;
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

namespace {

// The layout's array and buffer bound and room for `bytes` at s.at, the ring wrapped or grown.
VertexStream& reserve(GlVertexLayout layout, GLsizeiptr bytes) {
    VertexStream& s = s_streams[layout];
    glBindVertexArray(*s.vao);
    glBindBuffer(GL_ARRAY_BUFFER, *s.vbo);
    if (bytes > s.capacity) {
        s.capacity = bytes;
        glBufferData(GL_ARRAY_BUFFER, s.capacity, nullptr, GL_STREAM_DRAW);
        s.at = 0;
    } else if (s.at + bytes > s.capacity) {
        // A hardware driver may still draw from the start of the ring: it gets new storage. Mesa's
        // software rasterisers have read a draw's vertices before the call returns, and would
        // allocate the buffer again.
        if (!s_soft_rasteriser) glBufferData(GL_ARRAY_BUFFER, s.capacity, nullptr, GL_STREAM_DRAW);
        s.at = 0;
    }
    return s;
}

GLsizeiptr s_mapped_bytes = 0;

}  // namespace

void vertex_stream_upload(GlVertexLayout layout, const void* vertices, int count) {
    const GLsizeiptr bytes = GLsizeiptr(count) * s_streams[layout].stride;
    VertexStream& s = reserve(layout, bytes);
    glBufferSubData(GL_ARRAY_BUFFER, s.at, bytes, vertices);
    if (s.pointed != s.at) point_attributes(s, s.at);
    s.at += bytes;
}

void* vertex_stream_map(GlVertexLayout layout, int count) {
    s_mapped_bytes = GLsizeiptr(count) * s_streams[layout].stride;
    VertexStream& s = reserve(layout, s_mapped_bytes);
    // The range lies past every earlier draw's since the ring last wrapped (or got new storage).
    return glMapBufferRange(GL_ARRAY_BUFFER, s.at, s_mapped_bytes,
                            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
}

bool vertex_stream_unmap(GlVertexLayout layout) {
    VertexStream& s = s_streams[layout];
    const bool kept = glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
    if (s.pointed != s.at) point_attributes(s, s.at);
    s.at += s_mapped_bytes;
    return kept;
}
