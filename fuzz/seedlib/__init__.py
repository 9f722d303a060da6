"""The seed makers of fuzz/make_seeds.py, a file for each family or kind of seed."""
