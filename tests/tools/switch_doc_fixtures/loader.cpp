// A switch loader in miniature; "PSX_IN_A_COMMENT" is not read.
void read() {
    a = given_and_not_0("PSX_LISTED");
    b = exactly("PSX_PROSE_ONLY", "some-model");  /* "PSX_BLOCK_COMMENT" */
    c = text("PSX_UNLISTED");
}
