-- The demo's boot script: the first script the world runs.
print("d2 demo: boot script")
