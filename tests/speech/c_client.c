/* A plain C program on the shared library: opens the unity model given as argument and checks
 * that the output is the input delayed by 1440 samples. Exit status 0 on success. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "speech/df.h"

#define HOPS 60
#define LAG 1440

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    DFState* st = df_create(argv[1], NULL, 36.0f);
    if (st == NULL) return 1;
    const size_t hop = df_get_frame_length(st);
    float* in = malloc(sizeof(float) * hop * HOPS);
    float* out = malloc(sizeof(float) * hop * HOPS);
    for (size_t i = 0; i < hop * HOPS; ++i)
        in[i] = 0.1f * sinf(0.031f * (float)i) + 0.05f * sinf(0.7f * (float)i);
    for (size_t h = 0; h < HOPS; ++h) df_process_frame(st, in + h * hop, out + h * hop);
    double worst = 0.0;
    for (size_t i = LAG; i < hop * HOPS; ++i) worst = fmax(worst, fabs(out[i] - in[i - LAG]));
    df_free(st);
    free(in);
    free(out);
    printf("hop %zu, largest deviation from the delayed input %g\n", hop, worst);
    return hop == 480 && worst < 1e-5 ? 0 : 1;
}
