#!/usr/bin/python3
"""Writes a tiny causal language model in GGUF form for the scorer's tests and benchmark.

It has the layout of the real model (the qwen3 architecture with its tokenizer, copied from a
vocabulary-only GGUF file) but two small layers of random weights from a fixed seed, so every build
writes the same file and the scores it gives are the same on every run.

usage: make-tiny-model.py VOCAB.gguf OUT.gguf
"""
import sys

import numpy as np
import gguf

SEED = 20260101
N_LAYER = 2
N_EMBD = 32
N_HEAD = 4
N_HEAD_KV = 2
HEAD_DIM = 8
N_FF = 64


def main() -> None:
    vocab_path, out_path = sys.argv[1], sys.argv[2]
    reader = gguf.GGUFReader(vocab_path)
    n_vocab = len(reader.fields["tokenizer.ggml.tokens"].data)

    writer = gguf.GGUFWriter(out_path + ".part", "qwen3")
    writer.add_name("pinloom tiny test model")
    writer.add_block_count(N_LAYER)
    writer.add_context_length(1024)
    writer.add_embedding_length(N_EMBD)
    writer.add_feed_forward_length(N_FF)
    writer.add_head_count(N_HEAD)
    writer.add_head_count_kv(N_HEAD_KV)
    writer.add_key_length(HEAD_DIM)
    writer.add_value_length(HEAD_DIM)
    writer.add_rope_freq_base(1_000_000.0)
    writer.add_layer_norm_rms_eps(1e-6)
    writer.add_file_type(gguf.LlamaFileType.MOSTLY_F16)

    for field in reader.fields.values():
        if not field.name.startswith("tokenizer."):
            continue
        kind = field.types[0]
        sub = field.types[-1] if kind == gguf.GGUFValueType.ARRAY else None
        writer.add_key_value(field.name, field.contents(), kind, sub_type=sub)

    rng = np.random.default_rng(SEED)

    def matrix(rows: int, cols: int, scale: float) -> np.ndarray:
        # GGUF shapes are written innermost first: numpy (rows, cols) is a cols-wide row per output.
        return (rng.standard_normal((rows, cols)) * scale).astype(np.float16)

    def ones(n: int) -> np.ndarray:
        return np.ones(n, dtype=np.float32)

    writer.add_tensor("token_embd.weight", matrix(n_vocab, N_EMBD, 1.0))
    for i in range(N_LAYER):
        p = f"blk.{i}."
        writer.add_tensor(p + "attn_norm.weight", ones(N_EMBD))
        writer.add_tensor(p + "attn_q.weight", matrix(N_HEAD * HEAD_DIM, N_EMBD, 0.3))
        writer.add_tensor(p + "attn_k.weight", matrix(N_HEAD_KV * HEAD_DIM, N_EMBD, 0.3))
        writer.add_tensor(p + "attn_v.weight", matrix(N_HEAD_KV * HEAD_DIM, N_EMBD, 0.3))
        writer.add_tensor(p + "attn_output.weight", matrix(N_EMBD, N_HEAD * HEAD_DIM, 0.3))
        writer.add_tensor(p + "attn_q_norm.weight", ones(HEAD_DIM))
        writer.add_tensor(p + "attn_k_norm.weight", ones(HEAD_DIM))
        writer.add_tensor(p + "ffn_norm.weight", ones(N_EMBD))
        writer.add_tensor(p + "ffn_gate.weight", matrix(N_FF, N_EMBD, 0.3))
        writer.add_tensor(p + "ffn_up.weight", matrix(N_FF, N_EMBD, 0.3))
        writer.add_tensor(p + "ffn_down.weight", matrix(N_EMBD, N_FF, 0.3))
    writer.add_tensor("output_norm.weight", ones(N_EMBD))
    writer.add_tensor("output.weight", matrix(n_vocab, N_EMBD, 0.5))

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()

    import os
    os.replace(out_path + ".part", out_path)


if __name__ == "__main__":
    main()
