// The flat and textured vertex layouts and the buffers batches stream their vertices into: one
// buffer per layout, allocated once, filled as a ring. A buffer allocated for each batch cost
// llvmpipe a fresh heap block, and a page fault on each of its pages, at every flush.
#include <algorithm>
#include <cstring>

#include "render/opengl/gl_internal.h"

namespace {

// a_pos, a_col.
constexpr int kFlatComponents[] = {2, 4};
// a_pos, a_uv, a_col, a_tpage, a_clut, a_depth, a_raw, a_limits, a_semi, a_q, a_twin, a_hd_source,
// a_hd_mode, a_filter.
constexpr int kTexComponents[] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1, 1, 4, 1, 1};
constexpr int kMostFloats = std::max(kFlatFloats, kTexFloats);

struct VertexStream {
    GLuint* vao;
    GLuint* vbo;
    const int* components;
    int attributes;
    int stride;  // bytes a vertex
    // A few full batches, lines included, so that a driver drawing later rarely meets its own
    // vertices overwritten.
    GLsizeiptr capacity;
    GLsizeiptr at = 0;        // the next free byte
    GLsizeiptr pointed = -1;  // where the attributes point
    GLuint ibo = 0;           // the index ring, bound in the array
    GLsizeiptr index_capacity = 4 * GLsizeiptr(kBatchMax) * 2;
    GLsizeiptr index_at = 0;
    // The last upload's first index byte, or -1 when it draws the vertices in order.
    GLsizeiptr index_base = -1;
    uint16_t indices[kBatchMax] = {};  // the last upload's, for the draws' index ranges
    // Whether each triangle of the last triangle upload lies inside the full-VRAM surface, where
    // the driver never clips it; `inside_count` triangles are known (none after other uploads).
    uint8_t inside[kBatchMax / 3] = {};
    int inside_count = 0;
};

VertexStream s_streams[2] = {
    {&s_geo_vao, &s_geo_vbo, kFlatComponents, 2, kFlatFloats * 4,
     4 * GLsizeiptr(kBatchMax + 2 * kLineRecordsMax) * kFlatFloats * 4},
    {&s_tex_vao, &s_tex_vbo, kTexComponents, 14, kTexFloats * 4, 4 * GLsizeiptr(kBatchMax) * kTexFloats * 4},
};
VertexStream* s_last = nullptr;  // the stream of the last upload
// Where the vertices go when the driver cannot map the ring.
float s_staging[kBatchMax * kMostFloats];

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

// The offset in the ring bound on `target` where `bytes` go: it grows to hold them, or starts over
// at its end.
GLsizeiptr ring_room(GLenum target, GLsizeiptr* capacity, GLsizeiptr* at, GLsizeiptr bytes) {
    if (bytes > *capacity) {
        *capacity = bytes;
        glBufferData(target, *capacity, nullptr, GL_STREAM_DRAW);
        *at = 0;
    } else if (*at + bytes > *capacity) {
        // A hardware driver may still draw from the start of the ring: it gets new storage. Mesa's
        // software rasterisers have read a draw's vertices before the call returns, and would
        // allocate the buffer again.
        if (!s_soft_rasteriser) glBufferData(target, *capacity, nullptr, GL_STREAM_DRAW);
        *at = 0;
    }
    return *at;
}

void bind_stream(VertexStream& s) {
    glBindVertexArray(*s.vao);
    glBindBuffer(GL_ARRAY_BUFFER, *s.vbo);
    s_last = &s;
}

bool same_vertex(const float* a, const float* b, int floats) { return std::memcmp(a, b, size_t(floats) * 4) == 0; }

// The batch draws' projection puts native x + 0.5 / scale at the surface's edges 0 and 1024 (y at 0
// and 512): a vertex within [0, 1023] x [0, 511] is inside whatever its depth and perspective weight.
bool inside_surface(const float* v) { return v[0] >= 0.0f && v[0] <= 1023.0f && v[1] >= 0.0f && v[1] <= 511.0f; }

}  // namespace

void vertex_streams_create() {
    for (VertexStream& s : s_streams) {
        glGenVertexArrays(1, s.vao);
        glGenBuffers(1, s.vbo);
        glGenBuffers(1, &s.ibo);
        glBindVertexArray(*s.vao);
        glBindBuffer(GL_ARRAY_BUFFER, *s.vbo);
        glBufferData(GL_ARRAY_BUFFER, s.capacity, nullptr, GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, s.index_capacity, nullptr, GL_STREAM_DRAW);
        for (int i = 0; i < s.attributes; i++) glEnableVertexAttribArray(GLuint(i));
        point_attributes(s, 0);
        s.at = 0;
        s.index_at = 0;
        s.index_base = -1;
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    s_last = nullptr;
}

void vertex_stream_upload(GlVertexLayout layout, const void* vertices, int count) {
    VertexStream& s = s_streams[layout];
    bind_stream(s);
    const GLsizeiptr bytes = GLsizeiptr(count) * s.stride;
    ring_room(GL_ARRAY_BUFFER, &s.capacity, &s.at, bytes);
    glBufferSubData(GL_ARRAY_BUFFER, s.at, bytes, vertices);
    if (s.pointed != s.at) point_attributes(s, s.at);
    s.at += bytes;
    s.index_base = -1;
    s.inside_count = 0;
}

void vertex_stream_upload_triangles(GlVertexLayout layout, const float* vertices, int count) {
    VertexStream& s = s_streams[layout];
    if (count % 3 != 0 || count > kBatchMax) {
        vertex_stream_upload(layout, vertices, count);
        return;
    }
    bind_stream(s);
    const int floats = s.stride / 4;
    const GLsizeiptr most = GLsizeiptr(count) * s.stride;
    ring_room(GL_ARRAY_BUFFER, &s.capacity, &s.at, most);
    float* out = nullptr;
    if (glMapBufferRange && glUnmapBuffer)
        out = static_cast<float*>(
            glMapBufferRange(GL_ARRAY_BUFFER, s.at, most, GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
    const bool mapped = out != nullptr;
    if (!mapped) out = s_staging;
    uint16_t* idx = s.indices;
    int written = 0;
    for (int t = 0; t < count; t += 3) {
        const float* v = vertices + size_t(t) * floats;
        s.inside[t / 3] = inside_surface(v) && inside_surface(v + floats) && inside_surface(v + 2 * floats);
        int keep = 0;  // vertices 0 and 1 repeat the previous triangle's 1 and 2 (1), or 2 and 1 (2)
        if (t > 0) {
            const float* p1 = v - 2 * floats;
            const float* p2 = v - floats;
            if (same_vertex(v, p1, floats) && same_vertex(v + floats, p2, floats))
                keep = 1;
            else if (same_vertex(v, p2, floats) && same_vertex(v + floats, p1, floats))
                keep = 2;
        }
        if (keep) {
            idx[t] = keep == 1 ? idx[t - 2] : idx[t - 1];
            idx[t + 1] = keep == 1 ? idx[t - 1] : idx[t - 2];
            std::memcpy(out + size_t(written) * floats, v + 2 * floats, size_t(floats) * 4);
            idx[t + 2] = uint16_t(written++);
        } else {
            std::memcpy(out + size_t(written) * floats, v, size_t(floats) * 12);
            for (int k = 0; k < 3; k++) idx[t + k] = uint16_t(written++);
        }
    }
    const GLsizeiptr bytes = GLsizeiptr(written) * s.stride;
    if (mapped)
        glUnmapBuffer(GL_ARRAY_BUFFER);
    else
        glBufferSubData(GL_ARRAY_BUFFER, s.at, bytes, out);
    if (s.pointed != s.at) point_attributes(s, s.at);
    s.at += bytes;
    s.index_base = -1;
    s.inside_count = count / 3;
    if (written == count) return;
    const GLsizeiptr index_bytes = GLsizeiptr(count) * 2;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.ibo);
    s.index_base = ring_room(GL_ELEMENT_ARRAY_BUFFER, &s.index_capacity, &s.index_at, index_bytes);
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, s.index_base, index_bytes, idx);
    s.index_at += index_bytes;
}

void vertex_stream_draw(GLenum mode, int first, int count) {
    if (!s_last || s_last->index_base < 0) {
        glDrawArrays(mode, first, count);
        return;
    }
    const uint16_t* idx = s_last->indices;
    const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(s_last->index_base + GLsizeiptr(first) * 2));
    if (glDrawRangeElements && count >= 3 && count % 3 == 0) {
        // Each triangle's last vertex is a new one, the largest so far; only a first triangle's
        // first two can come from before it.
        const GLuint lo = std::min(idx[first], idx[first + 1]);
        glDrawRangeElements(mode, lo, idx[first + count - 1], count, GL_UNSIGNED_SHORT, at);
    } else {
        glDrawElements(mode, count, GL_UNSIGNED_SHORT, at);
    }
}

void vertex_stream_draw_runs(GLenum mode, int first, int count, int run) {
    const int end = first + count;
    const VertexStream* s = s_last;
    const bool known = mode == GL_TRIANGLES && s && first % 3 == 0 && end <= 3 * s->inside_count;
    for (int at = first; at < end;) {
        int whole = at;
        if (known)
            while (whole < end && s->inside[whole / 3]) whole += 3;
        const int n = whole - at >= run ? whole - at : std::min(run, end - at);
        vertex_stream_draw(mode, at, n);
        at += n;
    }
}
